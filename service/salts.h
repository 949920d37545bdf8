// Salts for one login attempt each: single use, expiring, and issued without
// writing anything. A salt is 32 bytes:
//   [0]      16, so that the salt also carries the 16-byte key that the
//            HMAC-MD5 digest form reads from it (bytes 1 to 16)
//   [1..4]   its expiry, seconds since the epoch, most significant first
//   [5..15]  random
//   [16..31] SaltKey's MAC of bytes 0 to 15
// Spending one records it in the store until it expires, so that a salt is
// good once at any number of instances sharing the store and the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/bytes.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

inline constexpr std::size_t kSaltLength = 32;

class SaltIssuer {
 public:
  SaltIssuer(Store& store, Clock clock, const LoginSettings& settings)
      : store_(store),
        clock_(std::move(clock)),
        lifetime_s_(settings.salt_lifetime_s),
        key_(settings.salt_key) {}

  // The salt as upper-case hexadecimal, as SetSalt takes it.
  std::string Issue();
  // The salt's bytes, once, while it has not expired; nothing otherwise.
  std::optional<Bytes> Consume(std::string_view salt_hex);

 private:
  Store& store_;
  Clock clock_;
  std::int64_t lifetime_s_;
  SaltKey key_;
};

}  // namespace ardo::service
