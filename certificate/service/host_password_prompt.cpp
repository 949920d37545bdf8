/*
 * Passes the key store's request for a secret on to the hosting program through host::askSecret.
 * The factory returns the adapter as the abstract prompt type, so callers depend on that interface
 * alone.
 */
#include "certificate/service/host_password_prompt.h"

#include "host/host_services.h"

namespace ardo::certificate {
namespace {

// Ask casts the purpose straight to the host's enum, so the numeric values on both sides must
// agree; a mismatch stops the build.
static_assert(static_cast<int>(keychain::KeyStoreSecretPurpose::kNewKeyStore) ==
              ARDO_SECRET_NEW_KEY_STORE);
static_assert(static_cast<int>(keychain::KeyStoreSecretPurpose::kUnlockKeyStore) ==
              ARDO_SECRET_UNLOCK_KEY_STORE);
static_assert(static_cast<int>(keychain::KeyStoreSecretPurpose::kTokenPin) ==
              ARDO_SECRET_TOKEN_PIN);

class HostPasswordPrompt final : public keychain::KeyStorePasswordPrompt {
 public:
  bool Ask(const keychain::SecretPrompt& prompt, keychain::KeyStoreSecret& secret) override {
    const ardo_secret_prompt shown{
        sizeof(ardo_secret_prompt), static_cast<ardo_secret_purpose>(prompt.purpose),
        prompt.unlocks.c_str(), prompt.tries_left.value_or(-1), prompt.last_try_wrong ? 1 : 0};
    // The host writes straight into the secret's fixed buffer: no other copy.
    const auto length = host::askSecret(shown, secret.data(), secret.capacity());
    // Wiped on failure so that nothing written before the host gave up stays in the caller's
    // secret.
    if (!length) {
      secret.Wipe();
      return false;
    }
    secret.SetLength(*length);
    return true;
  }
};

}  // namespace

std::shared_ptr<keychain::KeyStorePasswordPrompt> MakeHostPasswordPrompt() {
  return std::make_shared<HostPasswordPrompt>();
}

}  // namespace ardo::certificate
