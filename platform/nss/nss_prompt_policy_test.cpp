/*
 * Checks the three prompt functions with one table: each row pairs a prompt already decided with
 * the one expected, and a single loop compares them. The functions keep no state, so no row
 * depends on another.
 */
#include "platform/nss/nss_prompt_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ardo::nss {
namespace {

using keychain::KeyStoreSecretPurpose;
using keychain::SecretPrompt;

// Only text to be carried into the prompt; nothing opens this path.
const std::string kPath = "/home/u/Library/Keychains/Pelmar.Keychain";
const std::string kToken = "token 'T' (module /m.so)";

TEST(NssPromptPolicyTest, EachCaseIsDecidedFromWhatTheStoreKnows) {
  struct Case {
    const char* name;
    // Optional, so that a prompt and a refusal (nullopt) fit the same column.
    std::optional<SecretPrompt> decided;
    std::optional<SecretPrompt> expected;
  };
  // The unlock rows take tries_made from 0 to 3, giving 3, 2 and 1 tries left and then nullopt.
  // last_try_wrong changes the answer only at 0, since later tries are marked wrong anyway.
  const Case cases[] = {
      {"new store", NewStorePrompt(kPath),
       SecretPrompt{KeyStoreSecretPurpose::kNewKeyStore, kPath, std::nullopt, false}},
      {"unlock", UnlockPrompt(kPath, 0, false),
       SecretPrompt{KeyStoreSecretPurpose::kUnlockKeyStore, kPath, 3, false}},
      {"unlock after a wrong try in it", UnlockPrompt(kPath, 1, false),
       SecretPrompt{KeyStoreSecretPurpose::kUnlockKeyStore, kPath, 2, true}},
      {"unlock after an earlier one ended wrong", UnlockPrompt(kPath, 0, true),
       SecretPrompt{KeyStoreSecretPurpose::kUnlockKeyStore, kPath, 3, true}},
      {"the last try of an unlock", UnlockPrompt(kPath, 2, false),
       SecretPrompt{KeyStoreSecretPurpose::kUnlockKeyStore, kPath, 1, true}},
      {"no try left", UnlockPrompt(kPath, 3, true), std::nullopt},
      {"token PIN", TokenPinPrompt(kToken, CKF_LOGIN_REQUIRED, false),
       SecretPrompt{KeyStoreSecretPurpose::kTokenPin, kToken, std::nullopt, false}},
      {"token PIN after this store's wrong PIN", TokenPinPrompt(kToken, 0, true),
       SecretPrompt{KeyStoreSecretPurpose::kTokenPin, kToken, std::nullopt, true}},
      {"token that counted a wrong PIN", TokenPinPrompt(kToken, CKF_USER_PIN_COUNT_LOW, false),
       SecretPrompt{KeyStoreSecretPurpose::kTokenPin, kToken, std::nullopt, true}},
      {"token PIN with one try left",
       TokenPinPrompt(kToken, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, false),
       SecretPrompt{KeyStoreSecretPurpose::kTokenPin, kToken, 1, true}},
      {"locked token PIN",
       TokenPinPrompt(kToken, CKF_USER_PIN_LOCKED | CKF_USER_PIN_COUNT_LOW, true), std::nullopt},
  };
  // EXPECT_EQ does not stop the loop at a mismatch, so one run reports each failing row by name.
  for (const Case& c : cases) EXPECT_EQ(c.decided, c.expected) << c.name;
}

}  // namespace
}  // namespace ardo::nss
