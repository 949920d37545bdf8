// Envelopes made in tests, byte by byte, under a development key: the
// block the password plug-in seals, and the sealing with the key's public
// half.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <initializer_list>
#include <string>

#include "service/bytes.h"
#include "service/openssl_handles.h"
#include "service/rsa_key_ring.h"

namespace ardo::service::testing {

inline const std::string kDevelopmentKeys =
    std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-keys";

inline std::string Seal(EVP_PKEY* key, const Bytes& block) {
  KeyContextHandle context(EVP_PKEY_CTX_new(key, nullptr));
  Bytes sealed(128);
  std::size_t length = sealed.size();
  EXPECT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(context.get(), sealed.data(), &length, block.data(), block.size()), 1);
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

}  // namespace ardo::service::testing
