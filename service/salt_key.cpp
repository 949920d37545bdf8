/*
 * Computes short MACs under a secret key with OpenSSL's HMAC-SHA-256. Random and DerivedFrom
 * differ only in where the 32 key bytes come from; both pass them to FromKey, which keys one
 * context that copies of the SaltKey then share. Mac works on a copy of that context, and a
 * failure in OpenSSL is thrown, so no caller sees a partial MAC.
 */
#include "service/salt_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "service/openssl_handles.h"

namespace ardo::service {
namespace {

// Part of the key derivation: instances with different labels would refuse each other's salts,
// even under the same secret.
constexpr std::string_view kLabel = "ardo-service salt key";
constexpr std::size_t kKeyLength = 32;

[[noreturn]] void Fail() { throw std::runtime_error("HMAC-SHA-256 failed"); }

}  // namespace

// Keying HMAC costs more than the MAC of a salt.
struct SaltKey::Keyed : ReadyMacContext {
  using ReadyMacContext::ReadyMacContext;
};

SaltKey SaltKey::FromKey(const WipedBuffer<unsigned char>& key) {
  const MacHandle hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  MacContextHandle context(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
  char digest[] = "SHA256";
  // The length 0 makes OpenSSL measure the digest name itself.
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1) Fail();
  return SaltKey(std::make_shared<const Keyed>(std::move(context)));
}

SaltKey SaltKey::Random() { return FromKey(RandomWipedBytes(kKeyLength)); }

SaltKey SaltKey::DerivedFrom(const unsigned char* secret, std::size_t length) {
  WipedBuffer<unsigned char> key = NewWipedBytes(kKeyLength);
  unsigned int written = 0;
  if (HMAC(EVP_sha256(), secret, static_cast<int>(length),
           reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size(), key.data(),
           &written) == nullptr ||
      written != kKeyLength) {
    Fail();
  }
  return FromKey(key);
}

Bytes SaltKey::Mac(const unsigned char* data, std::size_t length) const {
  // Updating and finishing change a context, so each call takes its own copy and the shared one
  // stays freshly keyed.
  const MacContextHandle context = keyed_->CopyForUse();
  unsigned char full[kKeyLength];
  std::size_t written = 0;
  if (!context || EVP_MAC_update(context.get(), data, length) != 1 ||
      EVP_MAC_final(context.get(), full, &written, sizeof full) != 1 || written != kKeyLength) {
    Fail();
  }
  // Of the 32 bytes computed, the first 16 are returned.
  return Bytes(full, full + kMacLength);
}

}  // namespace ardo::service
