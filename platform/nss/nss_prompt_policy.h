// What the store asks the user for, and how often: the one place that
// decides each prompt (what it unlocks, the tries left, whether the last
// try was wrong). The hosts only show what is decided here.
//   a new store:    asked once; declining leaves it without a password
//   the store:      up to kUnlockTries tries in one unlock, each saying how
//                   many are left and, after the first, that the last was wrong
//   the token's PIN: one try per operation (the token counts wrong PINs and
//                   locks itself); never asked while the PIN is locked; the
//                   tries left only when the token says (its final try)
#pragma once

#include <pkcs11t.h>

#include <optional>
#include <string>

#include "certificate/keychain/key_store_prompt.h"

namespace ardo::nss {

// How often the store's password may be typed in one unlock.
constexpr int kUnlockTries = 3;

keychain::SecretPrompt NewStorePrompt(const std::string& path);

// The prompt of one unlock after `tries_made` wrong tries of it; nullopt
// when no try is left. `last_try_wrong`: the password given before this
// unlock (in an earlier one) was wrong.
std::optional<keychain::SecretPrompt> UnlockPrompt(const std::string& path, int tries_made,
                                                   bool last_try_wrong);

// The prompt for the token's PIN from its CK_TOKEN_INFO flags; nullopt when
// the PIN is locked. `last_try_wrong`: this store gave the token a wrong PIN
// last time (the token's own flags can say so too).
std::optional<keychain::SecretPrompt> TokenPinPrompt(const std::string& description,
                                                     CK_FLAGS token_flags, bool last_try_wrong);

}  // namespace ardo::nss
