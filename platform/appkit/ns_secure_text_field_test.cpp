#include "platform/appkit/ns_secure_text_field.h"

#include <gtest/gtest.h>

#include <string>

namespace ardo::appkit {
namespace {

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
