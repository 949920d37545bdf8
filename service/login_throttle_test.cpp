// The login throttle on a throwaway SQLite store and a clock the test moves:
// how long each count waits, which attempts are held back and which are not,
// and the bound on password checks per address.
#include "service/login_throttle.h"

#include <gtest/gtest.h>

#include "service/test_store.h"

namespace ardo::service {
namespace {

class LoginThrottleTest : public ::testing::Test {
 protected:
  void Fail(const std::string& user, const std::string& address, int times) {
    for (int i = 0; i < times; ++i) throttle_.CountFailure(user, address);
  }

  testing::ThrowawayStore store_;
  std::int64_t now_ = 1'900'000'000;
  Clock clock_ = [this] { return now_; };
  LoginThrottle throttle_{*store_, clock_};
};

TEST(LoginThrottleRule, WaitsDoubleAfterTheFreeFailuresUpToTheLongest) {
  const ThrottleLimits limits;
  const struct {
    int failures;
    std::int64_t wait;
  } cases[] = {{0, 0}, {4, 0}, {5, 1}, {6, 2}, {14, 512}, {15, 900}, {1000, 900}};
  for (const auto& c : cases) {
    EXPECT_EQ(LoginThrottle::WaitAfter(c.failures, limits), c.wait) << c.failures;
  }
}

TEST(LoginThrottleRule, AnIpv6NetworkIsOneAddressAndMappedIpv4IsItsIpv4) {
  EXPECT_EQ(LoginThrottle::AddressKey("2001:db8:1:2:aaaa::1"),
            LoginThrottle::AddressKey("2001:db8:1:2:bbbb::2"));
  EXPECT_NE(LoginThrottle::AddressKey("2001:db8:1:2::1"),
            LoginThrottle::AddressKey("2001:db8:1:3::1"));
  EXPECT_EQ(LoginThrottle::AddressKey("::ffff:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(LoginThrottle::AddressKey("192.0.2.1"), "192.0.2.1");
}

TEST_F(LoginThrottleTest, AnAddressIsHeldBackAfterItsFailuresWhateverUsersItTried) {
  for (int i = 0; i < 4; ++i) Fail("user" + std::to_string(i), "192.0.2.1", 1);
  EXPECT_FALSE(throttle_.HeldBack("ann", "192.0.2.1")) << "four free failures";
  Fail("user4", "192.0.2.1", 1);
  EXPECT_EQ(throttle_.HeldBack("ann", "192.0.2.1"), 1);
  EXPECT_FALSE(throttle_.HeldBack("ann", "192.0.2.2")) << "another address";
  Fail("user5", "192.0.2.1", 3);
  EXPECT_EQ(throttle_.HeldBack("ann", "192.0.2.1"), 8);
  now_ += 5;
  EXPECT_EQ(throttle_.HeldBack("ann", "192.0.2.1"), 3) << "counted from the last failure";
  now_ += 3;
  EXPECT_FALSE(throttle_.HeldBack("ann", "192.0.2.1"));
  Fail("user6", "192.0.2.1", 1);
  EXPECT_EQ(throttle_.HeldBack("ann", "192.0.2.1"), 16) << "the count goes on after a wait";
  now_ += ThrottleLimits().forget_after_s + 1;
  Fail("user7", "192.0.2.1", 1);
  EXPECT_FALSE(throttle_.HeldBack("ann", "192.0.2.1")) << "forgotten, counting from one";
}

TEST_F(LoginThrottleTest, GuessesAtAUserHoldBackOnlyAddressesThatFailedForThatUser) {
  // Guesses at ann from many addresses, each under its own limit.
  for (int i = 0; i < 40; ++i) Fail("ann", "198.51.100." + std::to_string(i), 1);
  EXPECT_EQ(throttle_.HeldBack("ann", "198.51.100.3"), ThrottleLimits().longest_wait_s)
      << "an address that guessed at ann waits out ann's count";
  EXPECT_FALSE(throttle_.HeldBack("bob", "198.51.100.3")) << "for ann only";
  EXPECT_FALSE(throttle_.HeldBack("ann", "203.0.113.9")) << "ann's own address is not held back";

  // Ann mistypes once: now her address waits on her count too, at most the
  // longest wait after the last failure; her good login clears that.
  Fail("ann", "203.0.113.9", 1);
  EXPECT_EQ(throttle_.HeldBack("ann", "203.0.113.9"), ThrottleLimits().longest_wait_s);
  now_ += ThrottleLimits().longest_wait_s;
  EXPECT_FALSE(throttle_.HeldBack("ann", "203.0.113.9"));
  throttle_.CountSuccess("ann", "203.0.113.9");
  Fail("ann", "198.51.100.50", 1);
  EXPECT_FALSE(throttle_.HeldBack("ann", "203.0.113.9"));
  EXPECT_TRUE(throttle_.HeldBack("ann", "198.51.100.3"))
      << "her good login buys the guessers nothing";
}

TEST_F(LoginThrottleTest, ForgottenCountsLeaveTheStore) {
  for (int i = 0; i < 10; ++i) Fail("user" + std::to_string(i), "192.0.2.1", 1);
  now_ += ThrottleLimits().forget_after_s + 1;
  Fail("ann", "192.0.2.2", 1);
  EXPECT_EQ(throttle_.Housekeeping(*store_), 1 + 10 + 10) << "address, users, pairs";
}

TEST_F(LoginThrottleTest, AnAddressRunsAtMostItsChecksAtOnce) {
  std::vector<LoginThrottle::CheckSlot> slots;
  for (int i = 0; i < ThrottleLimits().checks_per_address; ++i) {
    auto slot = throttle_.TakeCheckSlot("2001:db8::1");
    ASSERT_TRUE(slot);
    slots.push_back(std::move(*slot));
  }
  EXPECT_FALSE(throttle_.TakeCheckSlot("2001:db8::2")) << "the same /64";
  EXPECT_TRUE(throttle_.TakeCheckSlot("192.0.2.1")) << "another address";
  slots.pop_back();
  EXPECT_TRUE(throttle_.TakeCheckSlot("2001:db8::1")) << "a slot given back";
}

}  // namespace
}  // namespace ardo::service
