/*
 * Checks that a ScopedRandomSource replaces what CurrentRandomSource() returns while it lives, and
 * that nested scopes unwind in reverse order. The installed sources are told apart by address.
 * Once both scopes have closed, the restored source is filled from twice.
 */
#include "password/protection/random_source.h"

#include <gtest/gtest.h>

#include <array>

namespace ardo::password {
namespace {

class ConstantSource final : public RandomSource {
 public:
  explicit ConstantSource(unsigned char value) : value_(value) {}
  bool Fill(std::span<unsigned char> output) override {
    for (unsigned char& byte : output) byte = value_;
    return true;
  }

 private:
  unsigned char value_;
};

TEST(ScopedRandomSourceTest, InstallsNestsAndRestores) {
  RandomSource& system = CurrentRandomSource();
  ConstantSource outer(1);
  ConstantSource inner(2);
  {
    ScopedRandomSource outer_scope(outer);
    EXPECT_EQ(&CurrentRandomSource(), &outer);
    {
      ScopedRandomSource inner_scope(inner);
      EXPECT_EQ(&CurrentRandomSource(), &inner);
    }
    EXPECT_EQ(&CurrentRandomSource(), &outer);
  }
  EXPECT_EQ(&CurrentRandomSource(), &system);

  // The system's source is the kernel's: two fills differ.
  std::array<unsigned char, 32> first{};
  std::array<unsigned char, 32> second{};
  ASSERT_TRUE(system.Fill(first));
  ASSERT_TRUE(system.Fill(second));
  // Two random 32-byte draws match with a chance of 1 in 2^256, so equality points to constant
  // output.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace ardo::password
