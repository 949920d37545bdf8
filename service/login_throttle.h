// The one rule against guessing passwords, for every kind of login. Failed
// logins are counted in the store (so that every instance behind one
// database sees them) under three keys:
//   the client address (IPv6 addresses by their /64 network),
//   the user name as sent (known or not, so the throttle tells nothing of
//     which users exist),
//   the pair of the two.
// A count of `free_failures` or more makes the next attempt wait
// `first_wait_s` after the last failure, doubling with each further failure
// up to `longest_wait_s`. An attempt is held back (answered with the seconds
// to wait, before any password check) when
//   its address's count makes it wait, or
//   its user's count makes it wait and the address has failed for that user
//     itself; that wait is counted from the address's own last failure for
//     the user.
// So guesses from elsewhere never hold back an address that has not failed
// for the user; an honest user behind an address that has (a mistyped
// password) waits at most `longest_wait_s` after that mistype, however long
// others go on guessing. A count is forgotten `forget_after_s` after its last
// failure; a good login clears the pair's count. The address's and user's
// counts are never cleared by a good login, so that logging in to one's own
// account buys no further guesses.
//
// Password checks (scrypt) take a slot of their address, and so does every
// check the counts bear on (its address has failures counted, or its user's
// count makes a wait): at most `checks_per_address` run at once for one
// address, so that no one address holds every request thread. An attempt in
// a slot looks at the counts again, so that attempts arriving together get
// past the counts at most that many at a time (per address and instance)
// before their failures are counted.
//
// What the store holds stays bounded: one address makes at most one count
// for itself and two for each user it tries, and is held back after
// `free_failures`, its count lasting `forget_after_s`; Housekeeping drops
// forgotten counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

struct ThrottleLimits {
  int free_failures = 5;
  std::int64_t first_wait_s = 1;
  std::int64_t longest_wait_s = 15 * 60;
  std::int64_t forget_after_s = 30 * 60;
  int checks_per_address = 2;
};

class LoginThrottle {
 public:
  LoginThrottle(Store& store, Clock clock, ThrottleLimits limits = {})
      : store_(store), clock_(std::move(clock)), limits_(limits) {}

  // The wait a count of `failures` imposes after its last failure.
  static std::int64_t WaitAfter(int failures, const ThrottleLimits& limits);
  // What the counts key an address by: an IPv4 address whole (also when
  // IPv4-mapped), an IPv6 address by its first 64 bits; other text as it is.
  static std::string AddressKey(std::string_view address);

  // What every login runs its checks through: `check` (which answers
  // kRefused for a wrong password) runs only when the attempt is not held
  // back, and, with `checks_password` or when the counts bear on it, only in
  // a free check slot of the address; otherwise the answer is kThrottled
  // with the wait. A refusal counts as a failure, an
  // acceptance as a success.
  LoginResult Attempt(std::string_view user, std::string_view address, bool checks_password,
                      const std::function<LoginResult()>& check);

  // Nothing when an attempt for `user` from `address` may go on; otherwise
  // the whole seconds to wait (at least 1): the address's wait when it has
  // one, else the user's.
  std::optional<std::int64_t> HeldBack(std::string_view user, std::string_view address);
  void CountFailure(std::string_view user, std::string_view address);
  void CountSuccess(std::string_view user, std::string_view address);

  // A running password check of one address; its slot is free again when
  // this goes away.
  class CheckSlot {
   public:
    CheckSlot(CheckSlot&& other) noexcept
        : throttle_(other.throttle_), key_(std::move(other.key_)) {
      other.throttle_ = nullptr;
    }
    CheckSlot& operator=(CheckSlot&&) = delete;
    CheckSlot(const CheckSlot&) = delete;
    ~CheckSlot();

   private:
    friend class LoginThrottle;
    CheckSlot(LoginThrottle* throttle, std::string key)
        : throttle_(throttle), key_(std::move(key)) {}
    LoginThrottle* throttle_;
    std::string key_;
  };
  // Nothing when the address already runs `checks_per_address` checks.
  std::optional<CheckSlot> TakeCheckSlot(std::string_view address);

  // Drops forgotten counts from `store` (on the throttle's database, through
  // a connection of its own); the number dropped.
  int Housekeeping(Store& store, const HousekeepingBatches& batches = {}) const;

  const ThrottleLimits& limits() const { return limits_; }

 private:
  std::int64_t ForgetBefore(std::int64_t now) const { return now - limits_.forget_after_s; }
  // The wait that holds an attempt back (nothing for none), and whether the
  // counts bear on it at all: its address has failures counted, or its
  // user's count makes a wait.
  struct Look {
    std::optional<std::int64_t> wait;
    bool counted = false;
  };
  Look LookAt(std::string_view user, std::string_view address);
  // Seconds still to wait under `count` at `now`; 0 for none.
  std::int64_t RemainingWait(const std::optional<FailureCount>& count, std::int64_t now) const;

  Store& store_;
  Clock clock_;
  ThrottleLimits limits_;
  std::mutex checks_mutex_;
  std::map<std::string, int, std::less<>> running_checks_;
};

}  // namespace ardo::service
