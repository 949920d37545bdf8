/*
 * Decides logins proven by a SHA-1 digest over a one-time salt. LogIn passes Check to the throttle
 * as a callback, and Check spends the salt, opens either the user's sealed secret or a dummy,
 * recomputes the digest with ExpectedDigest and compares it. DigestSecretFor and ExpectedDigest
 * must agree on what the secret is for each form. A change to one makes stored secrets fail to
 * match.
 */
#include "service/digest_login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "service/sessions.h"

namespace ardo::service {
namespace {
constexpr std::size_t kDigestLength = 20;
// Also the length of an HMAC-MD5, so forms 2 and 3 both hash the salt followed by 16 bytes.
constexpr std::size_t kMd5Length = 16;
// The owner the dummy secret is sealed for: no user name is empty.
constexpr std::string_view kDummyOwner = "";
}  // namespace

// The range is checked before the cast, so a stored 0 or 4 never turns into a DigestForm without
// an enumerator.
std::optional<DigestForm> DigestFormOf(int number) {
  if (number < 1 || number > 3) return std::nullopt;
  return static_cast<DigestForm>(number);
}

WipedBuffer<unsigned char> DigestSecretFor(DigestForm form, std::string_view password) {
  if (form == DigestForm::kSha1Md5) {
    auto digest = NewWipedBytes(kMd5Length);
    unsigned int length = 0;
    EVP_Digest(password.data(), password.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
  }
  auto secret = NewWipedBytes(password.size());
  for (std::size_t i = 0; i < password.size(); ++i) {
    secret.data()[i] = static_cast<unsigned char>(password[i]);
  }
  return secret;
}

Bytes ExpectedDigest(DigestForm form, const Bytes& salt, const WipedBuffer<unsigned char>& secret) {
  if (salt.empty()) return {};
  // With a 6-byte salt and a 6-byte password, form 1 hashes 12 bytes and the others 22. For form 2
  // the secret must be the 16 bytes DigestSecretFor makes, since it is copied whole into that
  // space.
  auto message =
      NewWipedBytes(salt.size() + (form == DigestForm::kSha1Password ? secret.size() : kMd5Length));
  std::copy(salt.begin(), salt.end(), message.data());
  unsigned char* second = message.data() + salt.size();
  if (form != DigestForm::kSha1HmacMd5) {
    std::copy(secret.data(), secret.data() + secret.size(), second);
  } else {
    const std::size_t key_length = salt[0];
    // The salt {3, 'k', 'e', 'y', 9, 9} gives the key "key"; all six bytes are still hashed as
    // salt. The largest K for it is 5.
    if (key_length == 0 || key_length > salt.size() - 1) return {};
    unsigned int length = 0;
    HMAC(EVP_md5(), salt.data() + 1, static_cast<int>(key_length), secret.data(), secret.size(),
         second, &length);
  }
  Bytes digest(kDigestLength);
  SHA1(message.data(), message.size(), digest.data());
  return digest;
}

// salts_ takes the member clock_, as the parameter has been moved from by then; this relies on
// clock_ being declared before salts_.
DigestLogin::DigestLogin(Store& store, const SealingKey& sealing_key, LoginThrottle& throttle,
                         Clock clock, LoginSettings settings)
    : store_(store),
      sealing_key_(sealing_key),
      throttle_(throttle),
      clock_(std::move(clock)),
      settings_(settings),
      salts_(store, clock_, settings),
      dummy_sealed_secret_(sealing_key.Seal(RandomWipedBytes(kMd5Length), kDummyOwner)) {}

LoginResult DigestLogin::LogIn(std::string_view user, std::string_view client,
                               std::string_view salt_hex, DigestForm form,
                               std::string_view digest_hex) {
  return throttle_.Attempt(user, client, false,
                           [&] { return Check(user, salt_hex, form, digest_hex); });
}

LoginResult DigestLogin::Check(std::string_view user, std::string_view salt_hex, DigestForm form,
                               std::string_view digest_hex) {
  LoginResult result;
  // Spent before the user is looked up, so a refused salt says nothing about the user, and a salt
  // serves one check whatever its result.
  const auto salt = salts_.Consume(salt_hex);
  if (!salt) {
    result.outcome = LoginOutcome::kSaltRefused;
    return result;
  }
  const auto record = store_.FindUser(user);
  // An empty DigestFormOf equals no form, so a record with digest_form 0 is never usable here.
  const bool usable = record && DigestFormOf(record->digest_form) == form;
  // From here on the same steps whether the record serves or not.
  auto opened = usable ? sealing_key_.Open(record->sealed_digest_secret, record->name)
                       : sealing_key_.Open(dummy_sealed_secret_, kDummyOwner);
  // Moving the contents out leaves `opened` engaged, so the test of it at the end still tells
  // whether Open succeeded.
  const WipedBuffer<unsigned char> secret = opened ? std::move(*opened) : NewWipedBytes(0);
  auto sent = FromHex(digest_hex);
  const bool well_formed = sent && sent->size() == kDigestLength;
  // Twenty zero bytes give the comparison something to read; well_formed still refuses the login.
  if (!well_formed) sent = Bytes(kDigestLength);
  const Bytes expected = ExpectedDigest(form, *salt, secret);
  // The size is tested first because a salt that cannot serve the form yields an empty digest.
  const bool matches = expected.size() == kDigestLength &&
                       CRYPTO_memcmp(expected.data(), sent->data(), kDigestLength) == 0;
  // `usable` must be part of this test: it keeps out a match against the dummy, and it guarantees
  // the record read below.
  if (!(usable && opened && well_formed && matches)) return result;
  result.outcome = LoginOutcome::kAccepted;
  result.session = OpenSession(store_, record->name, clock_() + settings_.session_lifetime_s);
  return result;
}

}  // namespace ardo::service
