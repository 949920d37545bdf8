// Making a user's record from a password: the scrypt verifier for envelope
// logins and, when the site chooses a digest form for this user, the sealed
// password-equivalent that form needs (see digest_login.h).
#pragma once

#include <string_view>

#include "service/password_verifier.h"
#include "service/sealed_secret.h"
#include "service/store.h"

namespace ardo::service {

// The longest user name the service takes, in bytes.
inline constexpr std::size_t kLongestUserName = 64;

// `digest_form` 0 stores no digest secret; 1 to 3 need `sealing_key`.
// Throws std::invalid_argument for a digest form without a key or out of range.
UserRecord MakeUserRecord(std::string_view name, std::string_view password, int digest_form,
                          const SealingKey* sealing_key, const ScryptCost& cost = {});

}  // namespace ardo::service
