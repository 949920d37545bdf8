/*
 * Turns what the caller knows (a path or description, a count of tries, token flags) into a
 * prompt, or into nullopt when the user must not be asked; nothing is kept between calls, so the
 * caller has to count the tries itself.
 */
#include "platform/nss/nss_prompt_policy.h"

namespace ardo::nss {

using keychain::KeyStoreSecretPurpose;
using keychain::SecretPrompt;

SecretPrompt NewStorePrompt(const std::string& path) {
  return {KeyStoreSecretPurpose::kNewKeyStore, path, std::nullopt, false};
}

std::optional<SecretPrompt> UnlockPrompt(const std::string& path, int tries_made,
                                         bool last_try_wrong) {
  // A negative count is refused too: it would offer more than kUnlockTries tries.
  if (tries_made < 0 || tries_made >= kUnlockTries) return std::nullopt;
  // After one wrong try, 3 - 1 leaves 2, marked wrong even if last_try_wrong is false.
  return SecretPrompt{KeyStoreSecretPurpose::kUnlockKeyStore, path, kUnlockTries - tries_made,
                      last_try_wrong || tries_made > 0};
}

std::optional<SecretPrompt> TokenPinPrompt(const std::string& description, CK_FLAGS token_flags,
                                           bool last_try_wrong) {
  if ((token_flags & CKF_USER_PIN_LOCKED) != 0) return std::nullopt;
  const bool final_try = (token_flags & CKF_USER_PIN_FINAL_TRY) != 0;
  // The token sets COUNT_LOW after a wrong PIN since its last login.
  const bool token_saw_wrong =
      (token_flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY)) != 0;
  return SecretPrompt{KeyStoreSecretPurpose::kTokenPin, description,
                      final_try ? std::optional<int>(1) : std::nullopt,
                      last_try_wrong || token_saw_wrong};
}

}  // namespace ardo::nss
