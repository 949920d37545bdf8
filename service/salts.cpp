#include "service/salts.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace ardo::service {
namespace {

constexpr std::size_t kSignedLength = kSaltLength - SaltKey::kMacLength;
constexpr std::size_t kExpiryAt = 1;
constexpr std::size_t kExpiryLength = 4;
constexpr std::size_t kRandomLength = kSignedLength - kExpiryAt - kExpiryLength;

// A salt's random bytes, drawn from the generator some hundreds at a time: a
// draw costs more than the rest of the salt, and these bytes are public once
// their salt is issued, so holding a few in advance gives nothing away.
void FillRandom(unsigned char* out) {
  static constexpr std::size_t kDrawn = 64 * kRandomLength;
  thread_local Bytes drawn;
  thread_local std::size_t used = 0;
  if (used == drawn.size()) {
    drawn = RandomBytes(kDrawn);
    used = 0;
  }
  std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>(used), kRandomLength, out);
  used += kRandomLength;
}

}  // namespace

std::string SaltIssuer::Issue() {
  const std::int64_t expires_at = clock_() + lifetime_s_;
  if (expires_at < 0 || expires_at > 0xFFFFFFFFLL) throw std::runtime_error("clock out of range");
  Bytes salt(kSignedLength);
  salt[0] = 16;
  for (std::size_t i = 0; i < kExpiryLength; ++i) {
    salt[kExpiryAt + i] =
        static_cast<unsigned char>(static_cast<std::uint64_t>(expires_at) >> (8 * (3 - i)));
  }
  FillRandom(salt.data() + kExpiryAt + kExpiryLength);
  const Bytes mac = key_.Mac(salt.data(), salt.size());
  salt.insert(salt.end(), mac.begin(), mac.end());
  return ToHex(salt);
}

std::optional<Bytes> SaltIssuer::Consume(std::string_view salt_hex) {
  auto salt = FromHex(salt_hex);
  if (!salt || salt->size() != kSaltLength) return std::nullopt;
  const Bytes mac = key_.Mac(salt->data(), kSignedLength);
  if (CRYPTO_memcmp(mac.data(), salt->data() + kSignedLength, mac.size()) != 0) {
    return std::nullopt;
  }
  std::int64_t expires_at = 0;
  for (std::size_t i = 0; i < kExpiryLength; ++i) {
    expires_at = (expires_at << 8) | (*salt)[kExpiryAt + i];
  }
  if (expires_at <= clock_()) return std::nullopt;
  // Spent once: the record stays until the salt would have expired anyway.
  if (!store_.AddItem({ItemKind::kSalt, ToHex(*salt), "", {}, expires_at})) return std::nullopt;
  return salt;
}

}  // namespace ardo::service
