/*
 * Builds a UserRecord in memory and leaves storing it to the caller: the arguments are checked
 * before any hashing, then the scrypt verifier is made, and only forms 1 to 3 go on to derive and
 * seal a digest secret.
 */
#include "service/users.h"

#include <stdexcept>

#include "service/digest_login.h"

namespace ardo::service {

UserRecord MakeUserRecord(std::string_view name, std::string_view password, int digest_form,
                          const SealingKey* sealing_key, const ScryptCost& cost) {
  if (digest_form < 0 || digest_form > 3) throw std::invalid_argument("digest form 0 to 3");
  if (digest_form != 0 && sealing_key == nullptr) {
    throw std::invalid_argument("a digest form needs the at-rest key");
  }
  UserRecord user{std::string(name), MakePasswordVerifier(password, cost), digest_form, {}};
  if (digest_form != 0) {
    // This secret is as good as the password for that form, hence the wiped buffer; only its
    // sealed form enters the record.
    const WipedBuffer<unsigned char> secret = DigestSecretFor(*DigestFormOf(digest_form), password);
    user.sealed_digest_secret = sealing_key->Seal(secret, name);
  }
  return user;
}

}  // namespace ardo::service
