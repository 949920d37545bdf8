// Logins with the password plug-in's envelopes. The salt is consumed first,
// so that every attempt, good or bad, costs the sender one issued salt; then
// the envelope is opened with the key the page selected, and the password is
// checked against the user's scrypt verifier. A malformed envelope, a wrong
// salt inside it, an unknown user and a wrong password all take the same path
// to the end (the password check runs for each) and give the same answer.
// Every attempt first passes the login throttle (login_throttle.h), which
// may hold it back before any of that.
#pragma once

#include <string_view>

#include "service/envelope_opener.h"
#include "service/login_throttle.h"
#include "service/password_verifier.h"
#include "service/rsa_key_ring.h"
#include "service/salts.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

class EnvelopeLogin {
 public:
  // Reads some user's verifier for the cost of the check without one
  // (StoreError when the store fails).
  EnvelopeLogin(Store& store, const RsaKeyRing& keys, LoginThrottle& throttle, Clock clock,
                LoginSettings settings);

  // `client` is the address the attempt came from, for the throttle.
  LoginResult LogIn(std::string_view user, std::string_view client, std::string_view salt_hex,
                    EnvelopeForm form, int key_index, std::string_view envelope_hex);

 private:
  LoginResult Check(std::string_view user, std::string_view salt_hex, EnvelopeForm form,
                    int key_index, std::string_view envelope_hex);
  // A verifier of another cost than the settings' is made again from the
  // password that just matched it.
  void RenewVerifier(const UserRecord& record, const WipedBuffer<unsigned char>& password);

  Store& store_;
  const RsaKeyRing& keys_;
  LoginThrottle& throttle_;
  Clock clock_;
  LoginSettings settings_;
  SaltIssuer salts_;
  DummyVerifier dummy_;
};

// The machine check shared by the forms that carry identifiers: applies the
// policy, records the machine when the login goes on. False when refused.
bool AdmitMachine(Store& store, std::string_view user, const Bytes& machine, MachinePolicy policy,
                  std::int64_t now, bool* new_machine);

}  // namespace ardo::service
