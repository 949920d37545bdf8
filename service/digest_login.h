// Logins with the password plug-in's salted digests:
//   form 1: SHA-1(salt | password)
//   form 2: SHA-1(salt | MD5(password))
//   form 3: SHA-1(salt | HMAC-MD5(password) under the key the salt carries:
//           its first byte K, then K key bytes)
// No memory-hard verifier can check these: the service must hold what the
// digest is computed from. Form 2 needs only MD5(password); forms 1 and 3 need
// the password itself. That is kept sealed with the at-rest key, for the one
// form chosen for the user.
#pragma once

#include <string_view>

#include "service/salts.h"
#include "service/sealed_secret.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

// What a user record keeps (before sealing) for a digest form: the password
// for forms 1 and 3, its MD5 for form 2.
WipedBytes DigestSecretFor(int form, std::string_view password);
// The 20-byte digest the page should send for `salt`; empty when the salt
// cannot serve the form (form 3: K = 0 or longer than the rest of the salt).
Bytes ExpectedDigest(int form, const Bytes& salt, const WipedBytes& secret);

class DigestLogin {
 public:
  DigestLogin(Store& store, const SealingKey& sealing_key, Clock clock, LoginSettings settings)
      : store_(store),
        sealing_key_(sealing_key),
        clock_(std::move(clock)),
        settings_(settings),
        salts_(store, clock_, settings) {}

  LoginResult LogIn(std::string_view user, std::string_view salt_hex, int form,
                    std::string_view digest_hex);

 private:
  Store& store_;
  const SealingKey& sealing_key_;
  Clock clock_;
  LoginSettings settings_;
  SaltIssuer salts_;
};

}  // namespace ardo::service
