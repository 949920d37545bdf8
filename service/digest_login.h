// Logins with the password plug-in's salted digests:
//   form 1: SHA-1(salt | password)
//   form 2: SHA-1(salt | MD5(password))
//   form 3: SHA-1(salt | HMAC-MD5(password) under the key the salt carries:
//           its first byte K, then K key bytes)
// No memory-hard verifier can check these: the service must hold what the
// digest is computed from. Form 2 needs only MD5(password); forms 1 and 3 need
// the password itself. That is kept sealed with the at-rest key, for the one
// form chosen for the user.
//
// Every attempt first passes the login throttle (login_throttle.h). An
// unknown user, a user without this form and a malformed digest take the
// same steps as a wrong digest (a sealed secret opened, a digest computed and
// compared), so that the time taken does not tell them apart.
#pragma once

#include <optional>
#include <string_view>

#include "service/login_throttle.h"
#include "service/salts.h"
#include "service/sealed_secret.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

// The numbers are those of the page's forms and of UserRecord::digest_form.
enum class DigestForm { kSha1Password = 1, kSha1Md5 = 2, kSha1HmacMd5 = 3 };
// Nothing for a number that is no digest form (0, a user without one, too).
std::optional<DigestForm> DigestFormOf(int number);

// What a user record keeps (before sealing) for a digest form: the password
// for forms 1 and 3, its MD5 for form 2.
WipedBuffer<unsigned char> DigestSecretFor(DigestForm form, std::string_view password);
// The 20-byte digest the page should send for `salt`; empty when the salt
// cannot serve the form (form 3: K = 0 or longer than the rest of the salt).
Bytes ExpectedDigest(DigestForm form, const Bytes& salt, const WipedBuffer<unsigned char>& secret);

class DigestLogin {
 public:
  DigestLogin(Store& store, const SealingKey& sealing_key, LoginThrottle& throttle, Clock clock,
              LoginSettings settings);

  // `client` is the address the attempt came from, for the throttle.
  LoginResult LogIn(std::string_view user, std::string_view client, std::string_view salt_hex,
                    DigestForm form, std::string_view digest_hex);

 private:
  LoginResult Check(std::string_view user, std::string_view salt_hex, DigestForm form,
                    std::string_view digest_hex);

  Store& store_;
  const SealingKey& sealing_key_;
  LoginThrottle& throttle_;
  Clock clock_;
  LoginSettings settings_;
  SaltIssuer salts_;
  // What a login without a usable record opens instead of the user's.
  Bytes dummy_sealed_secret_;
};

}  // namespace ardo::service
