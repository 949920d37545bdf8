// What the service keeps: users and their verifiers, issued single-use items
// (salts, enrolment codes, confirmation nonces) and sessions, issued
// certificates, and the machines each user has logged in from. One interface,
// so that another database can serve in place of the embedded one.
//
// Every operation is atomic on its own. A failure of the database throws
// StoreError; "not found" and "already there" are ordinary results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/bytes.h"

namespace ardo::service {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UserRecord {
  std::string name;
  // The scrypt verifier of the password for envelope logins (see
  // password_verifier.h); empty when the user has none.
  std::string password_verifier;
  // The one digest form (1 to 3) this user may log in with, 0 for none, and
  // its password-equivalent sealed with the at-rest key (sealed_secret.h).
  int digest_form = 0;
  Bytes sealed_digest_secret;
};

// kSalt: a salt already spent, kept until the salt expires (salts.h).
enum class ItemKind { kSalt = 1, kEnrolmentCode = 2, kConfirmationNonce = 3, kSession = 4 };

// Something the service handed out that is good once (or, for a session,
// until it expires). `value` is what the page sends back; `user` and
// `payload` are what the service remembers with it.
struct IssuedItem {
  ItemKind kind = ItemKind::kSalt;
  std::string value;
  std::string user;
  Bytes payload;
  std::int64_t expires_at = 0;  // seconds since the epoch
};

// How housekeeping removes old rows: at most `rows` in each transaction,
// found through the table's index on the expiry (or last failure), with
// `pause` between transactions. A request's write then waits for at most
// one batch, however many rows are due: the pause is as long as the
// intervals at which a writer that has waited less than about 80 ms tries
// again, so it finds the store free before the next batch starts. `stop`,
// when given, is asked before every batch: true ends the removal there (the
// service is stopping), the rest is left for another round.
struct HousekeepingBatches {
  int rows = 1000;
  std::chrono::milliseconds pause{25};
  std::function<bool()> stop;
};

enum class CertificateState { kValid = 0, kRevoked = 1 };

// The failed logins counted under one key of the login throttle
// (login_throttle.h): how many, and when the last one was.
struct FailureCount {
  int failures = 0;
  std::int64_t last_failure_at = 0;  // seconds since the epoch
};

struct CertificateRecord {
  std::uint64_t serial = 0;
  std::string user;
  std::string certificate_pem;
  CertificateState state = CertificateState::kValid;
  std::int64_t issued_at = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Adds the user or replaces the record of that name.
  virtual void PutUser(const UserRecord& user) = 0;
  virtual std::optional<UserRecord> FindUser(std::string_view name) = 0;

  // False when an item of that kind and value already exists.
  virtual bool AddItem(const IssuedItem& item) = 0;
  // Removes the item and returns it, in one step, when it exists and has not
  // expired at `now`; of two concurrent callers, at most one gets it.
  virtual std::optional<IssuedItem> ConsumeItem(ItemKind kind, std::string_view value,
                                                std::int64_t now) = 0;
  // The item, left in place, when it exists and has not expired at `now`.
  virtual std::optional<IssuedItem> FindItem(ItemKind kind, std::string_view value,
                                             std::int64_t now) = 0;
  // Drops every item that expired before `now`, in batches; the number
  // dropped.
  int RemoveExpiredItems(std::int64_t now, const HousekeepingBatches& batches = {});

  // False when a certificate with that serial number is already recorded.
  virtual bool AddCertificate(const CertificateRecord& certificate) = 0;
  virtual std::optional<CertificateRecord> FindCertificate(std::uint64_t serial) = 0;
  // False when no certificate has that serial number.
  virtual bool RevokeCertificate(std::uint64_t serial) = 0;

  virtual bool IsKnownMachine(std::string_view user, std::string_view machine) = 0;
  virtual bool HasKnownMachines(std::string_view user) = 0;
  virtual void AddKnownMachine(std::string_view user, std::string_view machine,
                               std::int64_t now) = 0;

  // The login throttle's counts of failed logins, by key. A count whose last
  // failure is older than `forget_before` is forgotten: it reads as none and
  // the next failure starts it again at one.
  // Counts one failure at `now`, in one step; the count that results.
  virtual FailureCount AddFailure(std::string_view key, std::int64_t now,
                                  std::int64_t forget_before) = 0;
  virtual std::optional<FailureCount> FindFailures(std::string_view key,
                                                   std::int64_t forget_before) = 0;
  virtual void ClearFailures(std::string_view key) = 0;
  // Drops every forgotten count, in batches; the number dropped.
  int RemoveForgottenFailures(std::int64_t forget_before, const HousekeepingBatches& batches = {});
  // Sets the user's verifier to `renewed` when it is still `current`; false
  // when the record changed in between (or is gone).
  virtual bool ReplacePasswordVerifier(std::string_view name, std::string_view current,
                                       std::string_view renewed) = 0;
  // The verifier of some user who has one, for the cost a login without a
  // verifier copies (password_verifier.h); nothing when no user has one.
  virtual std::optional<std::string> SomePasswordVerifier() = 0;
  // For operators: the users by name, and removing one (false when there is
  // none of that name).
  virtual std::vector<UserRecord> ListUsers() = 0;
  virtual bool RemoveUser(std::string_view name) = 0;
  // Returns when the store answers and would take a write now; throws
  // StoreError with the reason otherwise. Writes nothing.
  virtual void CheckWritable() = 0;
  // Housekeeping of the store's own files, called now and then from a
  // thread of its own, on a store of its own: the embedded store copies its
  // log into its database; a database server keeps its own.
  virtual void Checkpoint() = 0;

 protected:
  // One batch of housekeeping, in one transaction: drops at most `limit` of
  // the rows due, the oldest first; the number dropped.
  virtual int RemoveExpiredItemsBatch(std::int64_t now, int limit) = 0;
  virtual int RemoveForgottenFailuresBatch(std::int64_t forget_before, int limit) = 0;
};

}  // namespace ardo::service
