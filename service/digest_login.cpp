/*
 * Checks a login made with a salted digest by computing the same digest from the user's sealed
 * secret. LogIn spends the salt first, then looks up the user, unseals the secret, calls
 * ExpectedDigest and opens a session on a match. DigestSecretFor makes the secret that
 * ExpectedDigest works on, so both must be given the same form.
 */
#include "service/digest_login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "base/secure_wipe.h"
#include "service/sessions.h"

namespace ardo::service {
namespace {
constexpr std::size_t kDigestLength = 20;
}  // namespace

WipedBytes DigestSecretFor(int form, std::string_view password) {
  if (form == 2) {
    WipedBytes digest(16);
    unsigned int length = 0;
    EVP_Digest(password.data(), password.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
  }
  WipedBytes secret(password.size());
  for (std::size_t i = 0; i < password.size(); ++i) {
    secret.data()[i] = static_cast<unsigned char>(password[i]);
  }
  return secret;
}

Bytes ExpectedDigest(int form, const Bytes& salt, const WipedBytes& secret) {
  if (salt.empty() || form < 1 || form > 3) return {};
  // Room for the salt and then the password, or the 16 bytes of an MD5 or HMAC-MD5 value. Form 2
  // copies by the secret's size, so its secret must be the 16 bytes DigestSecretFor makes.
  WipedBytes message(salt.size() + (form == 1 ? secret.size() : 16));
  std::copy(salt.begin(), salt.end(), message.data());
  unsigned char* second = message.data() + salt.size();
  if (form == 1 || form == 2) {
    std::copy(secret.data(), secret.data() + secret.size(), second);
  } else {
    // With salt[0] = 16 the salt needs at least 17 bytes, and bytes 1 to 16 are the key. The whole
    // salt, length byte included, still goes into the SHA-1.
    const std::size_t key_length = salt[0];
    if (key_length == 0 || key_length > salt.size() - 1) return {};
    unsigned int length = 0;
    HMAC(EVP_md5(), salt.data() + 1, static_cast<int>(key_length), secret.data(), secret.size(),
         second, &length);
  }
  Bytes digest(kDigestLength);
  SHA1(message.data(), message.size(), digest.data());
  return digest;
}

LoginResult DigestLogin::LogIn(std::string_view user, std::string_view salt_hex, int form,
                               std::string_view digest_hex) {
  LoginResult result;
  const auto salt = salts_.Consume(salt_hex);
  if (!salt) {
    result.outcome = LoginOutcome::kSaltRefused;
    return result;
  }
  const auto record = store_.FindUser(user);
  const auto digest = FromHex(digest_hex);
  if (!record || record->digest_form == 0 || record->digest_form != form || !digest ||
      digest->size() != kDigestLength) {
    return result;
  }
  auto opened = sealing_key_.Open(record->sealed_digest_secret, record->name);
  if (!opened) return result;
  WipedBytes secret(opened->size());
  std::copy(opened->begin(), opened->end(), secret.data());
  // The secret now lives in a buffer that wipes itself; this first copy has to be wiped by hand.
  SecureWipe(opened->data(), opened->size());
  const Bytes expected = ExpectedDigest(form, *salt, secret);
  // The length is tested first because CRYPTO_memcmp reads 20 bytes from both sides. Its running
  // time does not show where they differ.
  if (expected.size() != kDigestLength ||
      CRYPTO_memcmp(expected.data(), digest->data(), kDigestLength) != 0) {
    return result;
  }
  result.outcome = LoginOutcome::kAccepted;
  result.session = OpenSession(store_, record->name, clock_() + settings_.session_lifetime_s);
  return result;
}

}  // namespace ardo::service
