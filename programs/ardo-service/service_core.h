// Everything one running service holds, put together from its settings: the
// store, the RSA keys, the CA, the at-rest key and the operations on them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "programs/ardo-service/settings.h"
#include "service/confirmation.h"
#include "service/digest_login.h"
#include "service/enrolment.h"
#include "service/envelope_login.h"
#include "service/login_throttle.h"
#include "service/salt_key.h"
#include "service/store.h"

namespace ardo::service_program {

struct ServiceCore {
  ~ServiceCore();

  // Null, with an error text, when a file is missing or does not fit.
  static std::unique_ptr<ServiceCore> Open(const Settings& settings, std::string* error);

  Settings settings;
  service::Clock clock = service::SystemClock();
  std::unique_ptr<service::Store> store;
  std::optional<service::RsaKeyRing> keys;
  std::optional<service::CertificateAuthority> authority;
  std::optional<service::SealingKey> sealing_key;
  std::optional<service::SaltIssuer> salts;
  std::optional<service::LoginThrottle> throttle;
  std::optional<service::EnvelopeLogin> envelope_login;
  std::optional<service::DigestLogin> digest_login;
  std::optional<service::Enrolment> enrolment;
  std::optional<service::Confirmation> confirmation;

  // Checkpoints of the store's log and removal of expired items and
  // forgotten login failures, once a second, off the request threads.
  void StartHousekeeping();

 private:
  std::unique_ptr<service::Store> housekeeping_store_;
  std::thread housekeeping_;
  std::mutex housekeeping_mutex_;
  std::condition_variable housekeeping_wake_;
  // Set under housekeeping_mutex_; read without it between a removal's batches.
  std::atomic<bool> stopping_ = false;
};

// One round's removals on the housekeeping's store: expired items and the
// throttle's forgotten counts, each whether or not the other failed (a
// failure is tried again next round); `batches.stop` ends them early.
void RemoveOldRows(service::Store& store, const service::LoginThrottle& throttle, std::int64_t now,
                   const service::HousekeepingBatches& batches = {});

// Reads a key file of 64 hexadecimal digits (a line end may follow).
std::optional<service::SealingKey> ReadSealingKeyFile(const std::string& path);
// The salts' key derived from that same file.
std::optional<service::SaltKey> ReadSaltKeyFile(const std::string& path);

}  // namespace ardo::service_program
