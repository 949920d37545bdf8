#include "platform/appkit/ns_secure_text_field.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>  // memmem

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// The field keeps its text in new[] storage. These replacements let a test
// look at every such block as it is freed.
namespace {
bool g_watch_freed_text = false;
int g_freed_with_secret = 0;
constexpr char kSecret[] = "S3cr3t!";
}  // namespace

// Not inlined: the compiler must not pair the malloc inside with delete[].
[[gnu::noinline]] void* operator new[](std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The pair is malloc-based on purpose; GCC 12 warns about free() after
// new[] once the replacement is inlined at -O3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete[](void* block) noexcept {
  if (block != nullptr && g_watch_freed_text &&
      memmem(block, malloc_usable_size(block), kSecret, sizeof kSecret - 1) != nullptr) {
    ++g_freed_with_secret;
  }
  std::free(block);
}
#pragma GCC diagnostic pop
void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }

namespace ardo::appkit {
namespace {

TEST(NSSecureTextField, NoBlockLeavesWithTheTextInIt) {
  g_freed_with_secret = 0;
  g_watch_freed_text = true;
  {
    // The watch itself sees an unwiped block. Called as functions, not as
    // new and delete expressions, whose pair a compiler may leave out.
    char* control = static_cast<char*>(::operator new[](16));
    std::memcpy(control, kSecret, sizeof kSecret);
    ::operator delete[](control);
    EXPECT_EQ(g_freed_with_secret, 1);
    g_freed_with_secret = 0;

    NSSecureTextField field;
    field.userTypes(kSecret);
    for (int i = 0; i < 4; ++i) field.userTypes(std::string(100, 'x'));  // grows several times
    EXPECT_EQ(std::string(field.stringValue()).substr(0, 7), kSecret);
    field.userReplacesText(kSecret);
    field.setStringValue("");
    field.userTypes(kSecret);
  }  // destroyed holding the text
  g_watch_freed_text = false;
  EXPECT_EQ(g_freed_with_secret, 0);
}

TEST(NSSecureTextField, TypingAppendsAndEndsAtANul) {
  NSSecureTextField field;
  EXPECT_STREQ(field.stringValue(), "");
  field.userTypes("pass");
  field.userTypes(std::string_view("wo\0rd", 5));
  EXPECT_STREQ(field.stringValue(), "passwo");
  field.userTypes(std::string(1000, 'x'));  // grows without losing what was there
  EXPECT_EQ(field.length(), 1006u);
  EXPECT_EQ(std::string(field.stringValue()).substr(0, 6), "passwo");
  field.userReplacesText("new");
  EXPECT_STREQ(field.stringValue(), "new");
}

TEST(NSSecureTextField, OnlyProgramChangesAreReported) {
  NSSecureTextField field;
  std::string reported = "none";
  field.setProgramChangeObserver([&](const char* text) { reported = text; });
  field.userTypes("typed");
  EXPECT_EQ(reported, "none");
  field.setStringValue("");
  EXPECT_EQ(reported, "");
}

}  // namespace
}  // namespace ardo::appkit
