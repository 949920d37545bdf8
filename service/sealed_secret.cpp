/*
 * Encrypts small secrets with AES-256-GCM and opens them again, bound to an owner's name. Seal
 * builds nonce, ciphertext and tag in one buffer, and Open takes the same layout apart, so the two
 * must change together. Seal throws when OpenSSL fails, while Open returns nothing for any failure
 * and does not tell a wrong key from a wrong owner or altered bytes.
 */
#include "service/sealed_secret.h"

#include <algorithm>
#include <stdexcept>

#include "base/secure_wipe.h"
#include "service/openssl_handles.h"

namespace ardo::service {
namespace {
constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;
}  // namespace

std::optional<SealingKey> SealingKey::FromBytes(Bytes key) {
  if (key.size() != kLength) return std::nullopt;
  // The constructor wipes this function's own parameter; a caller that passed a copy still has its
  // original to look after.
  return SealingKey(key);
}

SealingKey::SealingKey(Bytes& key) : key_(NewWipedBytes(key.size())) {
  std::copy(key.begin(), key.end(), key_.data());
  SecureWipe(key.data(), key.size());
}

Bytes SealingKey::Seal(const WipedBuffer<unsigned char>& secret, std::string_view owner) const {
  const std::size_t secret_length = secret.size();
  Bytes sealed = RandomBytes(kNonceLength);
  // Growing the buffer keeps the nonce at the front. A 6-byte secret gives 34 bytes: nonce 0 to
  // 11, ciphertext 12 to 17, tag 18 to 33.
  sealed.resize(kNonceLength + secret_length + kTagLength);
  CipherContextHandle context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The order matters: the owner goes in first, with a null output because it is only
  // authenticated, then the secret, and the tag can be read only after the final call. The nonce
  // has GCM's default length, so none is set.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed.data()) !=
          1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(owner.data()),
                        static_cast<int>(owner.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), sealed.data() + kNonceLength, &length, secret.data(),
                        static_cast<int>(secret_length)) != 1 ||
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceLength + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                          sealed.data() + kNonceLength + secret_length) != 1) {
    throw std::runtime_error("sealing failed");
  }
  return sealed;
}

std::optional<WipedBuffer<unsigned char>> SealingKey::Open(const Bytes& sealed,
                                                           std::string_view owner) const {
  // Exactly 28 bytes is a sealed empty secret; with less, the subtraction below would wrap around.
  if (sealed.size() < kNonceLength + kTagLength) return std::nullopt;
  const std::size_t secret_length = sealed.size() - kNonceLength - kTagLength;
  // The spare byte gives even an empty secret a buffer of non-zero size; Shrink takes it off
  // again.
  auto secret = NewWipedBytes(secret_length + 1);
  CipherContextHandle context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag is checked only by the final call, so the decrypted bytes must not be used before it
  // succeeds. The const_cast is there because the control call takes a plain pointer; setting the
  // tag only reads from it.
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed.data()) ==
          1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(owner.data()),
                        static_cast<int>(owner.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), secret.data(), &length, sealed.data() + kNonceLength,
                        static_cast<int>(secret_length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(
          context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength,
          const_cast<unsigned char*>(sealed.data() + kNonceLength + secret_length)) == 1 &&
      EVP_DecryptFinal_ex(context.get(), secret.data() + length, &length) == 1;
  if (!opened) return std::nullopt;
  secret.Shrink(secret_length);
  return secret;
}

}  // namespace ardo::service
