/*
 * Decides one login attempt in a fixed order: spend the salt, open the envelope, check the
 * password, then look at the machine. The machine record and the session come only after the
 * password has matched, so a wrong password adds neither to the store. AdmitMachine sets its
 * new_machine flag before it applies the policy, so the flag is true for a refused machine too.
 */
#include "service/envelope_login.h"

#include "service/password_verifier.h"
#include "service/sessions.h"

namespace ardo::service {

bool AdmitMachine(Store& store, std::string_view user, const Bytes& machine, MachinePolicy policy,
                  std::int64_t now, bool* new_machine) {
  const std::string identity = ToHex(machine);
  *new_machine = !store.IsKnownMachine(user, identity);
  if (!*new_machine) return true;
  // Even under kRefuse a user with no machine on record gets the first one recorded; after that an
  // unknown machine is refused and not stored.
  if (policy == MachinePolicy::kRefuse && store.HasKnownMachines(user)) return false;
  store.AddKnownMachine(user, identity, now);
  return true;
}

LoginResult EnvelopeLogin::LogIn(std::string_view user, std::string_view salt_hex,
                                 EnvelopeForm form, int key_index, std::string_view envelope_hex) {
  LoginResult result;
  const auto salt = salts_.Consume(salt_hex);
  if (!salt) {
    result.outcome = LoginOutcome::kSaltRefused;
    return result;
  }
  const OpenedEnvelope opened = OpenEnvelope(keys_.Key(key_index), envelope_hex, form, *salt);
  const auto record = store_.FindUser(user);
  // The password check runs whatever came before, so that a malformed block
  // costs as much as a wrong password.
  const bool password_matches =
      record && !record->password_verifier.empty()
          ? CheckPasswordVerifier(opened.password.data(), opened.password.size(),
                                  record->password_verifier)
          : CheckAgainstDummyVerifier(opened.password.data(), opened.password.size(),
                                      settings_.scrypt_cost);
  if (!(opened.accepted && password_matches && record)) return result;

  const std::int64_t now = clock_();
  // Form 1 carries no identifiers, so opened.machine is empty and must not be recorded.
  if (form != EnvelopeForm::kSaltPassword &&
      !AdmitMachine(store_, record->name, opened.machine, settings_.machine_policy, now,
                    &result.new_machine)) {
    result.outcome = LoginOutcome::kNewMachineRefused;
    return result;
  }
  result.outcome = LoginOutcome::kAccepted;
  result.session = OpenSession(store_, record->name, now + settings_.session_lifetime_s);
  return result;
}

}  // namespace ardo::service
