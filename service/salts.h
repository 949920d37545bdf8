// Salts for one login attempt each: random, single use, expiring. The first
// byte is 16, so that the salt also carries the 16-byte key that the
// HMAC-MD5 digest form reads from it; 32 bytes in all.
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
  SaltIssuer(Store& store, Clock clock, std::int64_t lifetime_s)
      : store_(store), clock_(std::move(clock)), lifetime_s_(lifetime_s) {}

  // The salt as upper-case hexadecimal, as SetSalt takes it.
  std::string Issue();
  // The salt's bytes, once, while it has not expired; nothing otherwise.
  std::optional<Bytes> Consume(std::string_view salt_hex);

 private:
  Store& store_;
  Clock clock_;
  std::int64_t lifetime_s_;
};

}  // namespace ardo::service
