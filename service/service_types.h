// What the service's operations share: the clock, the settings of logins,
// the machine policy and the shape of a login's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/password_verifier.h"
#include "service/salt_key.h"

namespace ardo::service {

// Seconds since the epoch; injected so that expiry can be tested.
using Clock = std::function<std::int64_t()>;
Clock SystemClock();

// What a login from a machine the user has not logged in from before gets.
// The first machine of a user is always recorded (and reported as new).
enum class MachinePolicy { kAllow, kFlag, kRefuse };

struct LoginSettings {
  std::int64_t salt_lifetime_s = 120;
  std::int64_t session_lifetime_s = 900;
  MachinePolicy machine_policy = MachinePolicy::kFlag;
  // Of new verifiers: a verifier of another cost is made again at its
  // user's next good login.
  ScryptCost scrypt_cost;
  // What salts are authenticated with; a service sets the key its settings
  // give, so that its instances take each other's salts.
  SaltKey salt_key = SaltKey::Random();
};

enum class LoginOutcome {
  kAccepted,
  kSaltRefused,  // unknown, already used or expired salt
  kRefused,      // anything about the user, the password or the envelope
  kNewMachineRefused,
  kThrottled,  // too many failures: no check was made (login_throttle.h)
};

struct LoginResult {
  LoginOutcome outcome = LoginOutcome::kRefused;
  // Forms that carry machine identifiers: the machine was not known before.
  bool new_machine = false;
  // On acceptance: a session token for the operations that need a login.
  std::string session;
  // When throttled: the seconds to wait before the next attempt.
  std::int64_t retry_after_s = 0;
};

}  // namespace ardo::service
