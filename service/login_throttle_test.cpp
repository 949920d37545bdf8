// The login throttle on a throwaway SQLite store and a clock the test moves:
// how long each count waits, which attempts are held back and which are not,
// and the bound on password checks per address.
#include "service/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  EXPECT_TRUE(throttle_.HeldBack("ann", "198.51.100.50"))
      << "her good login buys the guessers nothing";
}

TEST_F(LoginThrottleTest, AMistypeWaitsAtMostTheLongestWaitWhileOthersGoOnGuessing) {
  const std::int64_t longest = ThrottleLimits().longest_wait_s;
  int guesser = 0;
  const auto guess = [&] { Fail("ann", "198.51.100." + std::to_string(++guesser), 1); };
  for (int i = 0; i < 20; ++i) guess();
  Fail("ann", "203.0.113.9", 1);
  const auto first = throttle_.HeldBack("ann", "203.0.113.9");
  ASSERT_TRUE(first);
  EXPECT_LE(*first, longest);
  // The guessing goes on from fresh addresses, one guess a minute.
  for (std::int64_t waited = 0; waited < longest; waited += 60) {
    now_ += 60;
    guess();
  }
  EXPECT_FALSE(throttle_.HeldBack("ann", "203.0.113.9"))
      << "the longest wait after her own mistype is over";
  EXPECT_TRUE(throttle_.HeldBack("ann", "198.51.100." + std::to_string(guesser)))
      << "the last guesser still waits";
}

// Digest attempts (no password check) from one address that arrive
// together, each to be refused: how many checks run. Each attempt looks at
// the counts before any of them has failed, so only the check slots keep
// them from all running.
int ChecksRunTogether(LoginThrottle& throttle, const std::string& address,
                      const std::function<std::string(int)>& user_of) {
  constexpr int kAttempts = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int checking = 0;
  int answered = 0;
  int checks = 0;
  const auto check = [&] {
    std::unique_lock lock(mutex);
    ++checking;
    ++checks;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30),
                     [&] { return checking + answered == kAttempts; });
    --checking;
    ++answered;
    changed.notify_all();
    return LoginResult{};  // refused
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&, i] {
      if (throttle.Attempt(user_of(i), address, false, check).outcome == LoginOutcome::kThrottled) {
        std::lock_guard lock(mutex);
        ++answered;
        changed.notify_all();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return checks;
}

TEST_F(LoginThrottleTest, AttemptsArrivingTogetherPassTheCountsAtMostASlotfulAtATime) {
  const ThrottleLimits limits;
  // An address one failure short of its limit, guessing at many users.
  Fail("user", "192.0.2.1", limits.free_failures - 1);
  EXPECT_LE(
      ChecksRunTogether(throttle_, "192.0.2.1", [](int i) { return "guess" + std::to_string(i); }),
      limits.checks_per_address);
  // A fresh address guessing at a user whose count waits: one guess due.
  for (int i = 0; i < 20; ++i) Fail("ann", "198.51.100." + std::to_string(i), 1);
  EXPECT_LE(ChecksRunTogether(throttle_, "203.0.113.5", [](int) { return "ann"; }),
            limits.checks_per_address);
  // Nothing counted for the address or the user: no slot is needed.
  EXPECT_EQ(
      ChecksRunTogether(throttle_, "203.0.113.6", [](int i) { return "new" + std::to_string(i); }),
      8);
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
