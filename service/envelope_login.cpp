/*
 * Decides logins whose password arrives in an RSA envelope. LogIn runs Check under the throttle;
 * Check spends the salt, opens the envelope and runs one password check, against the user's
 * verifier or the dummy, before it judges any result. A right password may renew the verifier, and
 * then AdmitMachine can still refuse the login. dummy_ must keep to the cost of stored verifiers,
 * or the time taken would tell unknown users from known ones.
 */
#include "service/envelope_login.h"

#include "service/sessions.h"

namespace ardo::service {
namespace {

// The fallback serves a store without verifiers, or a verifier whose cost cannot be read.
// Otherwise the stored cost wins: with records at n = 1024 and settings raised to 4096, it gives
// 1024.
ScryptCost StoredCost(Store& store, const ScryptCost& fallback) {
  const auto verifier = store.SomePasswordVerifier();
  const auto cost = verifier ? VerifierCost(*verifier) : std::nullopt;
  return cost ? *cost : fallback;
}

bool SameCost(const ScryptCost& a, const ScryptCost& b) {
  return a.n == b.n && a.r == b.r && a.p == b.p;
}

}  // namespace

// Sets *new_machine on every path, also when refusing. Under kRefuse a user's first machine is
// still admitted and recorded; only a further unknown one is refused.
bool AdmitMachine(Store& store, std::string_view user, const Bytes& machine, MachinePolicy policy,
                  std::int64_t now, bool* new_machine) {
  const std::string identity = ToHex(machine);
  *new_machine = !store.IsKnownMachine(user, identity);
  if (!*new_machine) return true;
  if (policy == MachinePolicy::kRefuse && store.HasKnownMachines(user)) return false;
  store.AddKnownMachine(user, identity, now);
  return true;
}

EnvelopeLogin::EnvelopeLogin(Store& store, const RsaKeyRing& keys, LoginThrottle& throttle,
                             Clock clock, LoginSettings settings)
    : store_(store),
      keys_(keys),
      throttle_(throttle),
      clock_(std::move(clock)),
      settings_(settings),
      salts_(store, clock_, settings),
      dummy_(StoredCost(store, settings.scrypt_cost)) {}

LoginResult EnvelopeLogin::LogIn(std::string_view user, std::string_view client,
                                 std::string_view salt_hex, EnvelopeForm form, int key_index,
                                 std::string_view envelope_hex) {
  return throttle_.Attempt(user, client, true,
                           [&] { return Check(user, salt_hex, form, key_index, envelope_hex); });
}

LoginResult EnvelopeLogin::Check(std::string_view user, std::string_view salt_hex,
                                 EnvelopeForm form, int key_index, std::string_view envelope_hex) {
  LoginResult result;
  const auto salt = salts_.Consume(salt_hex);
  if (!salt) {
    result.outcome = LoginOutcome::kSaltRefused;
    return result;
  }
  // A bad envelope does not end the attempt: `accepted` stays false and the password is empty, and
  // the check below runs on that.
  const OpenedEnvelope opened = OpenEnvelope(keys_.Key(key_index), envelope_hex, form, *salt);
  const auto record = store_.FindUser(user);
  const bool has_verifier = record && !record->password_verifier.empty();
  // Done before the check, so the next unknown user costs what this known one does.
  if (has_verifier) dummy_.Follow(record->password_verifier);
  // The password check runs whatever came before, so that a malformed block
  // costs as much as a wrong password.
  const bool password_matches =
      has_verifier ? CheckPasswordVerifier(opened.password.data(), opened.password.size(),
                                           record->password_verifier)
                   : dummy_.Check(opened.password.data(), opened.password.size());
  if (!(opened.accepted && password_matches && record)) return result;
  // Comes before the machine check, so the verifier is renewed even when the machine is then
  // refused.
  RenewVerifier(*record, opened.password);

  const std::int64_t now = clock_();
  // A salt-and-password envelope carries no machine; without this test an empty identity would be
  // recorded.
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

void EnvelopeLogin::RenewVerifier(const UserRecord& record,
                                  const WipedBuffer<unsigned char>& password) {
  const auto cost = VerifierCost(record.password_verifier);
  // A verifier whose cost cannot be read is left alone. Renewal runs scrypt once more, so only the
  // first good login after a cost change pays for it.
  if (!cost || SameCost(*cost, settings_.scrypt_cost)) return;
  store_.ReplacePasswordVerifier(
      record.name, record.password_verifier,
      MakePasswordVerifier(
          std::string_view(reinterpret_cast<const char*>(password.data()), password.size()),
          settings_.scrypt_cost));
}

}  // namespace ardo::service
