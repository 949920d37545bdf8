/*
 * Decides whether a login attempt may run its check now, and records how the check ended. Attempt
 * looks at the stored counts, takes a slot where one is needed, looks again, runs the check and
 * then counts the result. The failure counts live in the store under hashed keys, while the
 * running checks are counted in a map in this object, guarded by checks_mutex_. Counts and slots
 * both go by AddressKey, so different spellings of one network share them.
 */
#include "service/login_throttle.h"

#include <arpa/inet.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "service/bytes.h"

namespace ardo::service {
namespace {

// Store keys are SHA-256 digests in hexadecimal: fixed length whatever name a
// client sends, and no byte a database could take badly.
std::string StoreKey(std::string_view kind, std::string_view first, std::string_view second = {}) {
  // The kind keeps a user and an address of the same text apart, and the length keeps pairs apart:
  // "ab" with "c" gives 2:abc, "a" with "bc" gives 1:abc.
  const std::string text = std::string(kind) + "\n" + std::to_string(first.size()) + ":" +
                           std::string(first) + std::string(second);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return ToHex(digest, sizeof digest);
}

}  // namespace

std::int64_t LoginThrottle::WaitAfter(int failures, const ThrottleLimits& limits) {
  if (failures < limits.free_failures) return 0;
  std::int64_t wait = limits.first_wait_s;
  // Stops doubling once the longest wait is reached, so a huge count neither overflows nor loops
  // for long. With the default limits 6 failures give 2, 14 give 512, and 15 reach 1024, which is
  // cut to 900.
  for (int i = limits.free_failures; i < failures && wait < limits.longest_wait_s; ++i) wait *= 2;
  return std::min(wait, limits.longest_wait_s);
}

std::string LoginThrottle::AddressKey(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  // IPv4 text does not parse as IPv6 and falls through to the end unchanged.
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char shown[INET6_ADDRSTRLEN] = {};
    // Must come before the lower half is cleared: the IPv4 address sits in the last 4 bytes, and
    // clearing them would give all mapped clients the one key ::/64.
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
      inet_ntop(AF_INET, v6.s6_addr + 12, shown, sizeof shown);
      return shown;
    }
    // 2001:db8:1:2:aaaa::1 becomes 2001:db8:1:2::/64.
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    inet_ntop(AF_INET6, &v6, shown, sizeof shown);
    return std::string(shown) + "/64";
  }
  return text;
}

std::int64_t LoginThrottle::RemainingWait(const std::optional<FailureCount>& count,
                                          std::int64_t now) const {
  if (!count) return 0;
  // With 8 failures, the last at 100, the default wait of 8 ends at 108: at 105 there are 3
  // seconds left, at 108 none.
  const std::int64_t until = count->last_failure_at + WaitAfter(count->failures, limits_);
  return until > now ? until - now : 0;
}

LoginThrottle::Look LoginThrottle::LookAt(std::string_view user, std::string_view address) {
  const std::int64_t now = clock_();
  const std::string network = AddressKey(address);
  Look look;
  const auto address_count = store_.FindFailures(StoreKey("address", network), ForgetBefore(now));
  look.counted = address_count.has_value();
  // An address held back needs no further look: a flood from it costs one
  // read per attempt.
  if (const std::int64_t wait = RemainingWait(address_count, now)) {
    look.wait = wait;
    return look;
  }
  const auto user_count = store_.FindFailures(StoreKey("user", user), ForgetBefore(now));
  // Asks whether the count makes a wait at all, not whether time is left, so an attempt after the
  // wait has run out still needs a slot.
  if (!user_count || WaitAfter(user_count->failures, limits_) == 0) return look;
  look.counted = true;
  const auto pair = store_.FindFailures(StoreKey("pair", network, user), ForgetBefore(now));
  if (!pair) return look;
  // Counted from the address's own last failure for the user, so that others
  // guessing on do not make it wait longer.
  FailureCount from_pair = *user_count;
  // The length of the wait comes from the user's count, its start from the pair. The two are read
  // separately, so a failure stored in between can make the pair's time the later one; the earlier
  // is used.
  from_pair.last_failure_at = std::min(pair->last_failure_at, user_count->last_failure_at);
  if (const std::int64_t wait = RemainingWait(from_pair, now)) look.wait = wait;
  return look;
}

std::optional<std::int64_t> LoginThrottle::HeldBack(std::string_view user,
                                                    std::string_view address) {
  return LookAt(user, address).wait;
}

LoginResult LoginThrottle::Attempt(std::string_view user, std::string_view address,
                                   bool checks_password,
                                   const std::function<LoginResult()>& check) {
  LoginResult held;
  held.outcome = LoginOutcome::kThrottled;
  Look look = LookAt(user, address);
  const bool needs_slot = !look.wait && (checks_password || look.counted);
  // Held until this method returns, after the result has been counted, so the next attempt to get
  // the slot sees this one's failure. If the check throws, the slot is still given back.
  const std::optional<CheckSlot> slot =
      needs_slot ? TakeCheckSlot(address) : std::optional<CheckSlot>();
  if (needs_slot) {
    if (!slot) {
      // When a slot will come free is not known, so the client is told to retry in a second;
      // nothing is counted as a failure.
      held.retry_after_s = 1;
      return held;
    }
    // Looked at again in the slot: what the attempts that held it before
    // counted may hold this one back.
    look = LookAt(user, address);
  }
  if (look.wait) {
    held.retry_after_s = *look.wait;
    return held;
  }
  LoginResult result = check();
  // Any other outcome leaves the counts as they are.
  if (result.outcome == LoginOutcome::kRefused) CountFailure(user, address);
  if (result.outcome == LoginOutcome::kAccepted) CountSuccess(user, address);
  return result;
}

void LoginThrottle::CountFailure(std::string_view user, std::string_view address) {
  const std::int64_t now = clock_();
  const std::string network = AddressKey(address);
  store_.AddFailure(StoreKey("address", network), now, ForgetBefore(now));
  store_.AddFailure(StoreKey("user", user), now, ForgetBefore(now));
  store_.AddFailure(StoreKey("pair", network, user), now, ForgetBefore(now));
}

void LoginThrottle::CountSuccess(std::string_view user, std::string_view address) {
  // Without the pair's count, LookAt no longer applies the user's wait to this address.
  store_.ClearFailures(StoreKey("pair", AddressKey(address), user));
}

std::optional<LoginThrottle::CheckSlot> LoginThrottle::TakeCheckSlot(std::string_view address) {
  std::string network = AddressKey(address);
  std::lock_guard lock(checks_mutex_);
  // A network not yet in the map starts at 0. The lock covers only the counting, not the check
  // that follows.
  int& running = running_checks_[network];
  if (running >= limits_.checks_per_address) return std::nullopt;
  ++running;
  return CheckSlot(this, std::move(network));
}

LoginThrottle::CheckSlot::~CheckSlot() {
  // A moved-from slot has handed its place on; giving it back here too would count it down twice.
  if (throttle_ == nullptr) return;
  std::lock_guard lock(throttle_->checks_mutex_);
  const auto running = throttle_->running_checks_.find(key_);
  // Dropping the entry at 0 keeps the map to networks with checks running.
  if (--running->second == 0) throttle_->running_checks_.erase(running);
}

int LoginThrottle::Housekeeping(Store& store, const HousekeepingBatches& batches) const {
  // Uses the same cutoff as the lookups, so a count that still matters to them is not dropped.
  return store.RemoveForgottenFailures(ForgetBefore(clock_()), batches);
}

}  // namespace ardo::service
