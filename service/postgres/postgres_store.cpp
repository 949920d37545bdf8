/*
 * Keeps users, issued items, certificates, known machines and failed-login counts in PostgreSQL
 * tables. Open brings the schema up to date before it hands out the store. After that, each
 * operation borrows a pooled connection through Read or Write and runs a single SQL statement, so
 * races between threads or instances are settled by the database's keys and row locks, not by a
 * lock here. Read repeats its work when the connection is lost; Write does not, since the lost
 * statement may have taken effect.
 */
#include "service/postgres/postgres_store.h"

namespace ardo::service {
namespace {

using postgres::Connection;
using postgres::ConnectionLost;
using postgres::Parameter;
using postgres::Result;

// Serial numbers are unsigned 64-bit; PostgreSQL's bigint is signed. Kept as
// numeric(20), readable as the same decimal the certificates show.
Parameter Serial(std::uint64_t serial) { return {std::to_string(serial), false}; }

// A text of the database holds no zero byte (and a parameter holding one is
// refused): a name or an item's value holding one is no record's, whatever
// it starts with, and is not found.
bool HoldsZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Taken by every instance that migrates; any fixed number no other program
// on the database uses.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4716023367262123873)";

// Runs only on a database below version 1, so a later change to these tables needs a version and a
// step of its own in Migrate. The upper bound on serial is 2^64, one past the largest unsigned
// 64-bit number. No table refers to users by foreign key, so rows elsewhere can name a user who
// has no row there.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE users (
  name text PRIMARY KEY,
  password_verifier text NOT NULL,
  digest_form integer NOT NULL,
  sealed_digest_secret bytea NOT NULL
);
CREATE TABLE issued_items (
  kind integer NOT NULL,
  value text NOT NULL,
  user_name text NOT NULL,
  payload bytea NOT NULL,
  expires_at bigint NOT NULL,
  PRIMARY KEY (kind, value)
);
CREATE INDEX issued_items_expiry ON issued_items (expires_at);
CREATE TABLE certificates (
  serial numeric(20) PRIMARY KEY CHECK (serial >= 0 AND serial < 18446744073709551616),
  user_name text NOT NULL,
  certificate_pem text NOT NULL,
  state integer NOT NULL,
  issued_at bigint NOT NULL
);
CREATE TABLE known_machines (
  user_name text NOT NULL,
  machine text NOT NULL,
  first_seen bigint NOT NULL,
  PRIMARY KEY (user_name, machine)
);
)sql";

// The login throttle's counts of failed logins.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE login_failures (
  key text PRIMARY KEY,
  failures integer NOT NULL,
  last_failure_at bigint NOT NULL
);
CREATE INDEX login_failures_age ON login_failures (last_failure_at);
)sql";

// Expects the columns user_name, payload, expires_at in this order, as both ConsumeItem and
// FindItem name them. Kind and value are the caller's own, since the statement matched on them.
std::optional<IssuedItem> ItemOf(const Result& result, ItemKind kind, std::string_view value) {
  if (result.Rows() == 0) return std::nullopt;
  return IssuedItem{kind, std::string(value), result.Text(0, 0), result.Binary(0, 1),
                    result.Integer(0, 2)};
}

}  // namespace

// When Migrate throws, the store is destroyed on the way out, so a caller never holds one whose
// tables are not ready.
std::unique_ptr<PostgresStore> PostgresStore::Open(const std::string& connection_string,
                                                   int pool_size) {
  std::unique_ptr<PostgresStore> store(new PostgresStore(connection_string, pool_size));
  store->Migrate();
  return store;
}

// Does everything in one transaction: take the lock, read the recorded version, run the missing
// steps, commit. Another instance sees either the old schema or the finished one.
void PostgresStore::Migrate() {
  auto lease = pool_.Acquire();
  Connection& connection = *lease;
  try {
    // The lock is the transaction's: a crashed instance cannot leave it held.
    connection.RunScript("BEGIN");
    // Waits while another instance migrates; the version is read only afterwards, so that
    // instance's work is seen and not repeated. The wait is a statement like others: past the
    // connection's statement_timeout of 2500 ms it fails, and Open with it.
    connection.Run(kMigrationLock, {});
    // Once the schema is there, starting needs no CREATE privilege.
    const bool recorded =
        connection.Run("SELECT to_regclass('ardo_schema') IS NOT NULL", {})->Text(0, 0) == "t";
    // The new table is left empty, which is read below as version 0.
    if (!recorded) {
      connection.RunScript("CREATE TABLE ardo_schema (version integer NOT NULL)");
    }
    // Run returns nullopt only when its last argument is true and a key is duplicated, so a call
    // without that argument can be dereferenced directly, here and in the methods below.
    const Result found = *connection.Run("SELECT version FROM ardo_schema", {});
    const std::int64_t version = found.Rows() == 0 ? 0 : found.Integer(0, 0);
    // Checked before any step, so a program that does not know the newer schema changes nothing in
    // it.
    if (version > kSchemaVersion) {
      throw StoreError("the store was made by a newer version (schema " + std::to_string(version) +
                       ")");
    }
    // Steps run in rising order against the version read once above: an empty database takes both,
    // one at version 1 only the second, one at version 2 neither.
    if (version < 1) {
      connection.RunScript(kSchemaV1);
      // Replacing the row keeps the table at one row, which the read of row 0 above relies on.
      connection.RunScript("DELETE FROM ardo_schema; INSERT INTO ardo_schema VALUES (1)");
    }
    if (version < 2) {
      connection.RunScript(kSchemaV2);
      connection.RunScript("DELETE FROM ardo_schema; INSERT INTO ardo_schema VALUES (2)");
    }
    // Makes the tables and the version visible together and releases the advisory lock.
    connection.RunScript("COMMIT");
  } catch (...) {
    // A connection in a failed transaction is not lent again.
    lease.Discard();
    // Discarding the lease closed the connection, and the server rolls back a transaction left
    // open that way. A step that fails before COMMIT therefore leaves the former schema and
    // version.
    throw;
  }
}

// Runs `work` with a leased connection, and again with another lease if the connection is lost.
// Work must be repeatable: it may run several times, and the earlier tries may have reached the
// server. The return type is deduced, so the definition has to stand above its callers.
template <typename Work>
auto PostgresStore::Read(Work work) {
  // Counting starts at 1, so kReadAttempts is the total number of tries, not of repeats.
  for (int attempt = 1;; ++attempt) {
    // Outside the try block: a failure to get a connection goes straight to the caller and is not
    // repeated.
    auto lease = pool_.Acquire();
    try {
      return work(*lease);
    } catch (const ConnectionLost&) {
      // Empties the lease, so that its end gives the place back to the pool instead of the dead
      // connection, and the next Acquire can open a new one.
      lease.Discard();
      if (attempt == kReadAttempts) throw;
    }
  }
}

// Runs `work` once. After a lost connection nobody knows whether the statement was carried out,
// and a repeat could do harm: AddFailure would count one failure twice, and ConsumeItem would find
// nothing because its first try had already deleted the row. The caller gets ConnectionLost and
// decides.
template <typename Work>
auto PostgresStore::Write(Work work) {
  auto lease = pool_.Acquire();
  try {
    return work(*lease);
  } catch (const ConnectionLost&) {
    lease.Discard();
    throw;
  }
}

// Adds the user or, when the name exists, overwrites its other columns in the same statement. It
// does not tell which happened.
void PostgresStore::PutUser(const UserRecord& user) {
  Write([&](Connection& connection) {
    connection.Run(
        "INSERT INTO users (name, password_verifier, digest_form, sealed_digest_secret) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO UPDATE SET "
        "password_verifier = EXCLUDED.password_verifier, digest_form = EXCLUDED.digest_form, "
        "sealed_digest_secret = EXCLUDED.sealed_digest_secret",
        {Parameter::Of(user.name), Parameter::Of(user.password_verifier),
         Parameter::Of(std::int64_t{user.digest_form}), Parameter::Of(user.sealed_digest_secret)});
  });
}

std::optional<UserRecord> PostgresStore::FindUser(std::string_view name) {
  // Without this, Parameter::Of would throw StoreError, and a name that cannot exist would look
  // like a database failure.
  if (HoldsZeroByte(name)) return std::nullopt;
  return Read([&](Connection& connection) -> std::optional<UserRecord> {
    const Result result = *connection.Run(
        "SELECT name, password_verifier, digest_form, sealed_digest_secret FROM users "
        "WHERE name = $1",
        {Parameter::Of(name)});
    if (result.Rows() == 0) return std::nullopt;
    // Column numbers follow the SELECT list; a change to one has to be made in the other, and
    // likewise in ListUsers.
    return UserRecord{result.Text(0, 0), result.Text(0, 1), static_cast<int>(result.Integer(0, 2)),
                      result.Binary(0, 3)};
  });
}

// Returns false when the kind and value are already taken, and leaves the stored item as it was.
// An expired item still holds its key until it is removed, so it makes this return false as well.
bool PostgresStore::AddItem(const IssuedItem& item) {
  return Write([&](Connection& connection) {
    return connection
        .Run(
            "INSERT INTO issued_items (kind, value, user_name, payload, expires_at) "
            "VALUES ($1, $2, $3, $4, $5)",
            {Parameter::Of(static_cast<std::int64_t>(item.kind)), Parameter::Of(item.value),
             Parameter::Of(item.user), Parameter::Of(item.payload), Parameter::Of(item.expires_at)},
            true)
        .has_value();
  });
}

std::optional<IssuedItem> PostgresStore::ConsumeItem(ItemKind kind, std::string_view value,
                                                     std::int64_t now) {
  // One statement: of concurrent deletes of the row, one returns it; the
  // others wait for that one to commit and find nothing.
  if (HoldsZeroByte(value)) return std::nullopt;
  // An item is good only while expires_at is greater than now: one expiring at 100 is not found at
  // 100. Such a row is not deleted here but left to RemoveExpiredItemsBatch, whose condition is
  // the exact opposite.
  return Write([&](Connection& connection) {
    return ItemOf(*connection.Run("DELETE FROM issued_items WHERE kind = $1 AND value = $2 "
                                  "AND expires_at > $3 RETURNING user_name, payload, expires_at",
                                  {Parameter::Of(static_cast<std::int64_t>(kind)),
                                   Parameter::Of(value), Parameter::Of(now)}),
                  kind, value);
  });
}

// Applies the same expiry test as ConsumeItem but leaves the row, so an item found here may be
// gone by the time it is consumed. Only ConsumeItem's own answer settles who gets it.
std::optional<IssuedItem> PostgresStore::FindItem(ItemKind kind, std::string_view value,
                                                  std::int64_t now) {
  if (HoldsZeroByte(value)) return std::nullopt;
  return Read([&](Connection& connection) {
    return ItemOf(*connection.Run("SELECT user_name, payload, expires_at FROM issued_items "
                                  "WHERE kind = $1 AND value = $2 AND expires_at > $3",
                                  {Parameter::Of(static_cast<std::int64_t>(kind)),
                                   Parameter::Of(value), Parameter::Of(now)}),
                  kind, value);
  });
}

// A batch skips rows a request holds (and so never waits for one) and checks
// the condition again on the rows it deletes, which a request may have
// written since the batch chose them.
int PostgresStore::RemoveExpiredItemsBatch(std::int64_t now, int limit) {
  // The oldest rows go first, at most `limit` of them. Since locked rows are skipped, a count
  // below the limit does not prove that no expired item is left.
  return Write([&](Connection& connection) {
    return connection
        .Run(
            "DELETE FROM issued_items WHERE expires_at <= $1 AND (kind, value) IN "
            "(SELECT kind, value FROM issued_items WHERE expires_at <= $1 "
            "ORDER BY expires_at LIMIT $2 FOR UPDATE SKIP LOCKED)",
            {Parameter::Of(now), Parameter::Of(std::int64_t{limit})})
        ->Affected();
  });
}

// Returns false when the serial is already in use; the certificate stored under it is not touched.
bool PostgresStore::AddCertificate(const CertificateRecord& certificate) {
  return Write([&](Connection& connection) {
    return connection
        .Run(
            "INSERT INTO certificates (serial, user_name, certificate_pem, state, issued_at) "
            "VALUES ($1::numeric, $2, $3, $4, $5)",
            {Serial(certificate.serial), Parameter::Of(certificate.user),
             Parameter::Of(certificate.certificate_pem),
             Parameter::Of(static_cast<std::int64_t>(certificate.state)),
             Parameter::Of(certificate.issued_at)},
            true)
        .has_value();
  });
}

std::optional<CertificateRecord> PostgresStore::FindCertificate(std::uint64_t serial) {
  return Read([&](Connection& connection) -> std::optional<CertificateRecord> {
    const Result result = *connection.Run(
        "SELECT user_name, certificate_pem, state, issued_at FROM certificates "
        "WHERE serial = $1::numeric",
        {Serial(serial)});
    if (result.Rows() == 0) return std::nullopt;
    // Only state 0 reads as valid, and any other number as revoked, so an unexpected value does
    // not pass for a valid certificate. AddCertificate stores the enum's own number, so kValid has
    // to stay 0. The serial is the caller's, not read back: Result::Integer is signed and could
    // not hold the upper half of the range.
    return CertificateRecord{
        serial, result.Text(0, 0), result.Text(0, 1),
        result.Integer(0, 2) == 0 ? CertificateState::kValid : CertificateState::kRevoked,
        result.Integer(0, 3)};
  });
}

// PostgreSQL counts the rows an UPDATE matches, changed or not, so revoking a certificate twice
// returns true both times. False means that no certificate has this serial.
bool PostgresStore::RevokeCertificate(std::uint64_t serial) {
  return Write([&](Connection& connection) {
    return connection
               .Run("UPDATE certificates SET state = 1 WHERE serial = $1::numeric",
                    {Serial(serial)})
               ->Affected() == 1;
  });
}

bool PostgresStore::IsKnownMachine(std::string_view user, std::string_view machine) {
  return Read([&](Connection& connection) {
    return connection
               .Run("SELECT 1 FROM known_machines WHERE user_name = $1 AND machine = $2",
                    {Parameter::Of(user), Parameter::Of(machine)})
               ->Rows() > 0;
  });
}

// One row is enough to answer, so LIMIT 1 spares reading the rest of a user's machines.
bool PostgresStore::HasKnownMachines(std::string_view user) {
  return Read([&](Connection& connection) {
    return connection
               .Run("SELECT 1 FROM known_machines WHERE user_name = $1 LIMIT 1",
                    {Parameter::Of(user)})
               ->Rows() > 0;
  });
}

void PostgresStore::AddKnownMachine(std::string_view user, std::string_view machine,
                                    std::int64_t now) {
  // For a machine already known, DO NOTHING keeps the row, so first_seen stays the time of the
  // first call.
  Write([&](Connection& connection) {
    connection.Run(
        "INSERT INTO known_machines (user_name, machine, first_seen) VALUES ($1, $2, $3) "
        "ON CONFLICT DO NOTHING",
        {Parameter::Of(user), Parameter::Of(machine), Parameter::Of(now)});
  });
}

FailureCount PostgresStore::AddFailure(std::string_view key, std::int64_t now,
                                       std::int64_t forget_before) {
  // One statement: concurrent failures under one key each count.
  return Write([&](Connection& connection) {
    // The count starts over when the previous failure is older than forget_before. With
    // forget_before 1000 and 4 failures stored, a last failure at 990 gives 1, one at 1000 gives
    // 5. RETURNING hands back the row as this statement left it, so no second query can mix in
    // another caller's failure.
    const Result result = *connection.Run(
        "INSERT INTO login_failures AS f (key, failures, last_failure_at) VALUES ($1, 1, $2) "
        "ON CONFLICT (key) DO UPDATE SET "
        "failures = CASE WHEN f.last_failure_at < $3 THEN 1 ELSE f.failures + 1 END, "
        "last_failure_at = $2 RETURNING failures, last_failure_at",
        {Parameter::Of(key), Parameter::Of(now), Parameter::Of(forget_before)});
    return FailureCount{static_cast<int>(result.Integer(0, 0)), result.Integer(0, 1)};
  });
}

std::optional<FailureCount> PostgresStore::FindFailures(std::string_view key,
                                                        std::int64_t forget_before) {
  // The condition is the opposite of the one AddFailure starts over on, so a count it would drop
  // is not reported here either, even while its row still exists.
  return Read([&](Connection& connection) -> std::optional<FailureCount> {
    const Result result = *connection.Run(
        "SELECT failures, last_failure_at FROM login_failures "
        "WHERE key = $1 AND last_failure_at >= $2",
        {Parameter::Of(key), Parameter::Of(forget_before)});
    if (result.Rows() == 0) return std::nullopt;
    return FailureCount{static_cast<int>(result.Integer(0, 0)), result.Integer(0, 1)};
  });
}

// A key without a row is no error: the DELETE then touches nothing.
void PostgresStore::ClearFailures(std::string_view key) {
  Write([&](Connection& connection) {
    connection.Run("DELETE FROM login_failures WHERE key = $1", {Parameter::Of(key)});
  });
}

// Works as RemoveExpiredItemsBatch does. The age is tested again in the outer DELETE because
// AddFailure may renew a row after the subquery has seen it, and a renewed count must stay.
int PostgresStore::RemoveForgottenFailuresBatch(std::int64_t forget_before, int limit) {
  return Write([&](Connection& connection) {
    return connection
        .Run(
            "DELETE FROM login_failures WHERE last_failure_at < $1 AND key IN "
            "(SELECT key FROM login_failures WHERE last_failure_at < $1 "
            "ORDER BY last_failure_at LIMIT $2 FOR UPDATE SKIP LOCKED)",
            {Parameter::Of(forget_before), Parameter::Of(std::int64_t{limit})})
        ->Affected();
  });
}

// Replaces the verifier only while it is still `current`, tested and written in one statement. If
// the password was changed in between, the row no longer matches, and the newer verifier is not
// overwritten by one renewed from the old. False means just that, or that there is no such user.
bool PostgresStore::ReplacePasswordVerifier(std::string_view name, std::string_view current,
                                            std::string_view renewed) {
  if (HoldsZeroByte(name)) return false;
  return Write([&](Connection& connection) {
    return connection
               .Run(
                   "UPDATE users SET password_verifier = $3 "
                   "WHERE name = $1 AND password_verifier = $2",
                   {Parameter::Of(name), Parameter::Of(current), Parameter::Of(renewed)})
               ->Affected() == 1;
  });
}

// There is no ORDER BY, so the database picks the row, and two calls may return different users'
// verifiers.
std::optional<std::string> PostgresStore::SomePasswordVerifier() {
  return Read([&](Connection& connection) -> std::optional<std::string> {
    const Result result = *connection.Run(
        "SELECT password_verifier FROM users WHERE password_verifier <> '' LIMIT 1", {});
    if (result.Rows() == 0) return std::nullopt;
    return result.Text(0, 0);
  });
}

// Reads the whole table into memory at once. The order is that of the database's collation, which
// need not be the byte order of std::string.
std::vector<UserRecord> PostgresStore::ListUsers() {
  return Read([&](Connection& connection) {
    const Result result = *connection.Run(
        "SELECT name, password_verifier, digest_form, sealed_digest_secret FROM users "
        "ORDER BY name",
        {});
    std::vector<UserRecord> users;
    for (int row = 0; row < result.Rows(); ++row) {
      users.push_back({result.Text(row, 0), result.Text(row, 1),
                       static_cast<int>(result.Integer(row, 2)), result.Binary(row, 3)});
    }
    return users;
  });
}

// Deletes the row in users only; the user's items, certificates and known machines stay. True when
// there was a row to delete.
bool PostgresStore::RemoveUser(std::string_view name) {
  if (HoldsZeroByte(name)) return false;
  return Write([&](Connection& connection) {
    return connection.Run("DELETE FROM users WHERE name = $1", {Parameter::Of(name)})->Affected() ==
           1;
  });
}

// Asks the server about its settings and grants and writes nothing, so it can go through Read and
// be repeated.
void PostgresStore::CheckWritable() {
  Read([&](Connection& connection) {
    // A standby, a read-only default or a role without the grants takes no
    // writes although it answers.
    const Result result = *connection.Run(
        "SELECT current_setting('transaction_read_only') = 'off' AND "
        "has_table_privilege('issued_items', 'INSERT, DELETE')",
        {});
    // PostgreSQL sends a true boolean as the text "t". The error is a plain StoreError, not
    // ConnectionLost, so Read passes it on without another try.
    if (result.Text(0, 0) != "t") throw StoreError("the database takes no writes");
    return true;
  });
}

}  // namespace ardo::service
