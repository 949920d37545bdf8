#include "service/salt_key.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace ardo::service {
namespace {

constexpr std::string_view kLabel = "ardo-service salt key";
constexpr std::size_t kKeyLength = 32;

void Hmac(const unsigned char* key, std::size_t key_length, const unsigned char* data,
          std::size_t length, unsigned char* out) {
  unsigned int written = 0;
  if (HMAC(EVP_sha256(), key, static_cast<int>(key_length), data, length, out, &written) ==
          nullptr ||
      written != kKeyLength) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
}

}  // namespace

SaltKey SaltKey::Random() {
  return SaltKey(std::make_shared<WipedBuffer<unsigned char>>(RandomWipedBytes(kKeyLength)));
}

SaltKey SaltKey::DerivedFrom(const unsigned char* secret, std::size_t length) {
  auto key = std::make_shared<WipedBuffer<unsigned char>>(NewWipedBytes(kKeyLength));
  Hmac(secret, length, reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size(),
       key->data());
  return SaltKey(std::move(key));
}

Bytes SaltKey::Mac(const unsigned char* data, std::size_t length) const {
  unsigned char full[kKeyLength];
  Hmac(key_->data(), key_->size(), data, length, full);
  return Bytes(full, full + kMacLength);
}

}  // namespace ardo::service
