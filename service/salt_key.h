// The key that salts are authenticated with, so that issuing one writes
// nothing: whoever holds it (every instance of one site) can tell a salt it
// issued, and when that salt expires, from any other 32 bytes.
#pragma once

#include <memory>
#include <string_view>

#include "service/bytes.h"

namespace ardo::service {

class SaltKey {
 public:
  static constexpr std::size_t kMacLength = 16;

  // A key of this process alone: its salts are good at no other instance.
  static SaltKey Random();
  // The key every instance holding `secret` derives alike (HMAC-SHA-256 of a
  // fixed label under the secret).
  static SaltKey DerivedFrom(const unsigned char* secret, std::size_t length);

  // The first kMacLength bytes of HMAC-SHA-256 of `data` under the key. Safe
  // to call from several threads.
  Bytes Mac(const unsigned char* data, std::size_t length) const;

 private:
  struct Keyed;  // the HMAC-SHA-256 context, keyed once and copied for each MAC
  explicit SaltKey(std::shared_ptr<const Keyed> keyed) : keyed_(std::move(keyed)) {}
  static SaltKey FromKey(const WipedBuffer<unsigned char>& key);
  // Shared by the copies that the login settings carry.
  std::shared_ptr<const Keyed> keyed_;
};

}  // namespace ardo::service
