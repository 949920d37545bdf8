/*
 * Exercises the heap form of the buffer, and at the end the fixed one, by looking at the raw
 * memory as well as the reported size. Spare room is read through data() past size(), within the
 * capacity, since only there does it show that bytes were zeroed. Pointers kept from before a
 * shrink or a move prove that the memory stayed in place or changed hands.
 */
#include "base/wiped_buffer.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace ardo {
namespace {

std::span<const char> Text(std::string_view text) { return {text.data(), text.size()}; }

TEST(WipedBufferTest, AppendStaysWithinTheCapacity) {
  WipedBuffer<char> typed(0, 6);
  ASSERT_NE(typed.data(), nullptr);
  EXPECT_TRUE(typed.Append(Text("abc")));
  EXPECT_TRUE(typed.Append(Text("de")));
  // Five of six elements are in use, so two more are refused whole: not even the "f" that would
  // fit is copied.
  EXPECT_FALSE(typed.Append(Text("fg"))) << "past the capacity";
  EXPECT_EQ(std::string_view(typed.data(), typed.size()), "abcde");
  EXPECT_EQ(typed.data()[5], '\0') << "the room past the text stays zeroed";
  EXPECT_TRUE(typed.Append(Text("f")));
  EXPECT_EQ(typed.size(), typed.capacity());
}

TEST(WipedBufferTest, ShrinkWipesTheTailInPlace) {
  WipedBuffer<char> text(0, 8);
  ASSERT_TRUE(text.Append(Text("secret")));
  const char* before = text.data();
  text.Shrink(2);
  EXPECT_EQ(text.data(), before);
  EXPECT_EQ(std::string_view(text.data(), text.size()), "se");
  // The length is given because a view made from the bare literal would end at the first zero.
  // Shrink wiped 8 - 2 = 6 elements.
  EXPECT_EQ(std::string_view(text.data(), 8), std::string_view("se\0\0\0\0\0\0", 8));
  text.Shrink(5);  // never grows
  EXPECT_EQ(text.size(), 2u);
  ASSERT_TRUE(text.Append(Text("a")));
  EXPECT_EQ(std::string_view(text.data(), text.size()), "sea");
}

TEST(WipedBufferTest, MovingHandsOverTheMemoryAndEmptiesTheSource) {
  WipedBuffer<char> first(0, 4);
  ASSERT_TRUE(first.Append(Text("ab")));
  const char* memory = first.data();
  WipedBuffer<char> second(std::move(first));
  EXPECT_EQ(second.data(), memory);
  EXPECT_EQ(second.size(), 2u);
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move): what a move leaves
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(first.size(), 0u);
  EXPECT_FALSE(first.Append(Text("x"))) << "an empty holder has no room";
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)

  WipedBuffer<char> third(3);
  // The target already owns three elements, so this takes the path that wipes and frees old memory
  // first.
  third = std::move(second);
  EXPECT_EQ(third.data(), memory);
  EXPECT_EQ(third.capacity(), 4u);
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(second.capacity(), 0u);
}

TEST(WipedBufferTest, WipeZeroesEveryForm) {
  WipedBuffer<char> heap(0, 4);
  ASSERT_TRUE(heap.Append(Text("abcd")));
  heap.Wipe();
  EXPECT_EQ(heap.size(), 0u);
  EXPECT_EQ(std::string_view(heap.data(), 4), std::string_view("\0\0\0\0", 4));

  WipedBuffer<char, 4> fixed;
  fixed.data()[0] = 'x';
  fixed.data()[3] = 'y';
  fixed.Wipe();
  EXPECT_EQ(std::string_view(fixed.data(), 4), std::string_view("\0\0\0\0", 4));
}

}  // namespace
}  // namespace ardo
