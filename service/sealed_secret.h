// Secrets kept at rest under the service's own key (a setting, never built
// in): AES-256-GCM, a fresh 12-byte nonce per seal, the record's owner as
// associated data so that a sealed value cannot be moved to another user.
// Sealed layout: nonce (12) | ciphertext | tag (16).
#pragma once

#include <optional>
#include <string_view>

#include "service/bytes.h"

namespace ardo::service {

class SealingKey {
 public:
  static constexpr std::size_t kLength = 32;
  // Nothing when the key is not 32 bytes.
  static std::optional<SealingKey> FromBytes(Bytes key);

  Bytes Seal(const WipedBuffer<unsigned char>& secret, std::string_view owner) const;
  // Nothing when the value was not sealed under this key for this owner.
  std::optional<WipedBuffer<unsigned char>> Open(const Bytes& sealed, std::string_view owner) const;

 private:
  // Takes a copy of `key` and wipes `key`.
  explicit SealingKey(Bytes& key);
  WipedBuffer<unsigned char> key_;
};

}  // namespace ardo::service
