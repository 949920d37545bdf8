// Envelopes made byte by byte for tests, benchmarks and fuzz targets: the
// block the password plug-in seals, and its sealing with a key's public half.
#pragma once

#include <openssl/rsa.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "service/bytes.h"
#include "service/openssl_handles.h"
#include "service/rsa_key_ring.h"

namespace ardo::service::testing {

inline const std::string kDevelopmentKeys =
    std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-keys";

// The block sealed with the raw RSA public-key operation, as hexadecimal;
// empty when the key cannot do it.
inline std::string Seal(EVP_PKEY* key, const Bytes& block) {
  KeyContextHandle context(EVP_PKEY_CTX_new(key, nullptr));
  Bytes sealed(128);
  std::size_t length = sealed.size();
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), sealed.data(), &length, block.data(), block.size()) != 1) {
    return {};
  }
  return ToHex(sealed);
}

// 00 02, non-zero padding, 00, payload.
inline Bytes Block(const Bytes& payload) {
  Bytes block(128, 0x55);
  block[0] = 0;
  block[1] = 2;
  block[127 - payload.size()] = 0;
  std::copy(payload.begin(), payload.end(), block.end() - static_cast<long>(payload.size()));
  return block;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// A form 1 envelope (salt | password) for a salt as the service issues it.
inline std::string FormOneEnvelope(EVP_PKEY* key, std::string_view salt_hex,
                                   std::string_view password) {
  return Seal(key, Block(Join({*FromHex(salt_hex), Bytes(password.begin(), password.end())})));
}

}  // namespace ardo::service::testing
