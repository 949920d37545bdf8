#include "service/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace ardo::service {
namespace {

// Serial numbers are unsigned 64-bit; SQLite's integers are signed. Stored
// as decimal text, which keeps them readable and their order irrelevant.
std::string SerialText(std::uint64_t serial) { return std::to_string(serial); }

// sqlite3_errmsg describes the latest failed call on the connection, so this must run before
// anything else uses the connection.
[[noreturn]] void Fail(sqlite3* database, const char* what) {
  throw StoreError(std::string(what) + ": " + sqlite3_errmsg(database));
}

// The file SQLite holds open is still the one at the store's path: not
// removed, renamed or replaced by another file since it was opened. Asked of
// SQLite's own descriptor; checked before every statement that writes (and
// before reads, see Statement), so that nothing is written to a file no one
// will read again.
void CheckStillThere(sqlite3* database) {
  int moved = 0;
  if (sqlite3_file_control(database, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
      moved != 0) {
    throw StoreError("the store file was removed or replaced");
  }
}

// One use of a statement prepared once per connection (by the address of its
// text) and kept until the store closes; reset and its values unbound on
// every path, so that none outlives its use. The store file is checked
// before every statement that writes, and before a read unless a check
// passed less than kReadTrustsAFileCheckFor ago.
class Statement {
 public:
  Statement(sqlite3* database, SqliteStore::ConnectionState& connection, const char* sql)
      : database_(database) {
    sqlite3_stmt*& kept = connection.prepared[sql];
    if (kept == nullptr && sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept,
                                              nullptr) != SQLITE_OK) {
      connection.prepared.erase(sql);
      Fail(database, "prepare");
    }
    const auto now = std::chrono::steady_clock::now();
    if (sqlite3_stmt_readonly(kept) == 0 ||
        now - connection.file_checked_at >= SqliteStore::kReadTrustsAFileCheckFor) {
      CheckStillThere(database);
      connection.file_checked_at = now;
    }
    statement_ = kept;
  }
  ~Statement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as
  // SerialText's result may be passed. The length is explicit, so the view needs no terminating
  // zero.
  Statement& Bind(int index, std::string_view text) {
    Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
  }
  Statement& BindBlob(int index, const Bytes& bytes) {
    // An empty vector has no data pointer, which SQLite would store as NULL.
    if (bytes.empty()) {
      // The payload and sealed_digest_secret columns are NOT NULL, so a NULL here would refuse an
      // item without a payload or a user without a digest secret.
      Check(sqlite3_bind_zeroblob(statement_, index, 0));
      return *this;
    }
    Check(sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row; false once done. A constraint violation is
  // reported through `constraint_failed` when the caller asks for it.
  bool Step(bool* constraint_failed = nullptr) {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // The low byte of an extended result code is the primary code: a primary key violation, 1555,
    // gives 1555 & 0xFF = 19, SQLITE_CONSTRAINT. The flag is set but never cleared here, so the
    // caller must start it at false.
    if (constraint_failed != nullptr && (result & 0xFF) == SQLITE_CONSTRAINT) {
      *constraint_failed = true;
      return false;
    }
    Fail(database_, "step");
  }
  // SQLite owns the text only until the next step or finalize, hence the copy. The text is fetched
  // before its length because fetching may convert the value and change the byte count.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  // SQLite returns a null pointer for a zero-length blob, so an empty vector stored by BindBlob
  // comes back as an empty vector.
  Bytes Blob(int column) const {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
    const int length = sqlite3_column_bytes(statement_, column);
    return data ? Bytes(data, data + length) : Bytes();
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) Fail(database_, "bind");
  }
  sqlite3* database_;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs after every commit. The log is copied back by Checkpoint() from a
// connection of its own, which no request waits for; a log that grew past
// kLongestLogFrames all the same (writes faster than that can copy) is
// copied back whole here, by the writer itself, which then waits for it, and
// the next commit starts the log over from its beginning: the log stays
// bounded under any load. Started over, not truncated: a truncated log's
// blocks would be allocated again by the next writes, which costs every
// request; journal_size_limit cuts a log that starts over back to 4 MiB.
int BoundTheLog(void*, sqlite3* database, const char* name, int frames) {
  if (frames > SqliteStore::kLongestLogFrames) {
    sqlite3_wal_checkpoint_v2(database, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void Execute(sqlite3* database, const char* sql) {
  CheckStillThere(database);
  char* message = nullptr;
  if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw StoreError(std::string("exec: ") + text);
  }
}

// The primary keys are what AddItem and AddCertificate rely on to detect duplicates, and the
// expiry index serves RemoveExpiredItems. A file already at user_version 1 never runs this script
// again, so a later table change needs a migration step of its own.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE users (
  name TEXT PRIMARY KEY,
  password_verifier TEXT NOT NULL,
  digest_form INTEGER NOT NULL,
  sealed_digest_secret BLOB NOT NULL
);
CREATE TABLE issued_items (
  kind INTEGER NOT NULL,
  value TEXT NOT NULL,
  user TEXT NOT NULL,
  payload BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  PRIMARY KEY (kind, value)
);
CREATE INDEX issued_items_expiry ON issued_items (expires_at);
CREATE TABLE certificates (
  serial TEXT PRIMARY KEY,
  user TEXT NOT NULL,
  certificate_pem TEXT NOT NULL,
  state INTEGER NOT NULL,
  issued_at INTEGER NOT NULL
);
CREATE TABLE known_machines (
  user TEXT NOT NULL,
  machine TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  PRIMARY KEY (user, machine)
);
)sql";

// The login throttle's counts of failed logins.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE login_failures (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  last_failure_at INTEGER NOT NULL
);
CREATE INDEX login_failures_age ON login_failures (last_failure_at);
)sql";

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, Creation creation) {
  // SQLite alone opens the file: on Linux, closing any descriptor of a file
  // drops every POSIX lock this process holds on it, SQLite's among them.
  // A new file gets SQLite's default mode less the umask, and its log files
  // that same mode; the umask is set only while a store is made, before any
  // other thread runs.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  mode_t previous_mask = 0;
  if (creation == Creation::kCreate) {
    flags |= SQLITE_OPEN_CREATE;
    previous_mask = ::umask(077);
  }
  sqlite3* database = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &database, flags, nullptr);
  if (creation == Creation::kCreate) ::umask(previous_mask);
  if (result != SQLITE_OK) {
    const std::string message = database ? sqlite3_errmsg(database) : "out of memory";
    sqlite3_close(database);
    throw StoreError(
        "cannot open the store " + path + ": " + message +
        (creation == Creation::kMustExist ? " (a new store is made only on request)" : ""));
  }
  std::unique_ptr<SqliteStore> store(new SqliteStore(database));
  sqlite3_busy_timeout(database, 5000);
  Execute(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  // A log emptied by a checkpoint is cut back to this size when it starts over.
  Execute(database, "PRAGMA journal_size_limit=4194304;");
  // In place of SQLite's automatic checkpoints (passive ones, which a steady
  // stream of writes can keep from ever finishing): see BoundTheLog.
  sqlite3_wal_hook(database, &BoundTheLog, nullptr);
  store->Migrate(creation);
  return store;
}

void SqliteStore::Checkpoint() {
  std::lock_guard lock(mutex_);
  CheckStillThere(database_);
  sqlite3_wal_checkpoint_v2(database_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

SqliteStore::~SqliteStore() {
  for (const auto& [sql, statement] : connection_.prepared) sqlite3_finalize(statement);
  sqlite3_close(database_);
}

void SqliteStore::Migrate(Creation creation) {
  Execute(database_, "BEGIN IMMEDIATE");
  try {
    Statement version(database_, connection_, "PRAGMA user_version");
    version.Step();
    const std::int64_t found = version.Integer(0);
    if (found > kSchemaVersion) {
      throw StoreError("the store was made by a newer version (schema " + std::to_string(found) +
                       ")");
    }
    if (found < 1) {
      if (creation == Creation::kMustExist) {
        throw StoreError(std::string("not a store of this service: ") +
                         sqlite3_db_filename(database_, "main"));
      }
      Execute(database_, kSchemaV1);
      Execute(database_, "PRAGMA user_version = 1");
    }
    if (found < 2) {
      Execute(database_, kSchemaV2);
      Execute(database_, "PRAGMA user_version = 2");
    }
    Execute(database_, "COMMIT");
  } catch (...) {
    sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteStore::PutUser(const UserRecord& user) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "INSERT OR REPLACE INTO users (name, password_verifier, digest_form, "
                      "sealed_digest_secret) VALUES (?1, ?2, ?3, ?4)");
  statement.Bind(1, user.name)
      .Bind(2, user.password_verifier)
      .Bind(3, std::int64_t{user.digest_form})
      .BindBlob(4, user.sealed_digest_secret);
  statement.Step();
}

std::optional<UserRecord> SqliteStore::FindUser(std::string_view name) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT name, password_verifier, digest_form, sealed_digest_secret "
                      "FROM users WHERE name = ?1");
  statement.Bind(1, name);
  if (!statement.Step()) return std::nullopt;
  return UserRecord{statement.Text(0), statement.Text(1), static_cast<int>(statement.Integer(2)),
                    statement.Blob(3)};
}

bool SqliteStore::AddItem(const IssuedItem& item) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "INSERT INTO issued_items (kind, value, user, payload, expires_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
  statement.Bind(1, static_cast<std::int64_t>(item.kind))
      .Bind(2, item.value)
      .Bind(3, item.user)
      .BindBlob(4, item.payload)
      .Bind(5, item.expires_at);
  bool duplicate = false;
  statement.Step(&duplicate);
  return !duplicate;
}

std::optional<IssuedItem> SqliteStore::ConsumeItem(ItemKind kind, std::string_view value,
                                                   std::int64_t now) {
  // One statement: the row is gone in the same step that reads it.
  return SelectItem(
      "DELETE FROM issued_items WHERE kind = ?1 AND value = ?2 AND expires_at > ?3 "
      "RETURNING user, payload, expires_at",
      kind, value, now);
}

std::optional<IssuedItem> SqliteStore::FindItem(ItemKind kind, std::string_view value,
                                                std::int64_t now) {
  // An item that expires at 100 is found at 99 but not at 100. RemoveExpiredItems tests the exact
  // opposite, so an item is either usable or removable at a given time.
  return SelectItem(
      "SELECT user, payload, expires_at FROM issued_items "
      "WHERE kind = ?1 AND value = ?2 AND expires_at > ?3",
      kind, value, now);
}

std::optional<IssuedItem> SqliteStore::SelectItem(const char* sql, ItemKind kind,
                                                  std::string_view value, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_, sql);
  statement.Bind(1, static_cast<std::int64_t>(kind)).Bind(2, value).Bind(3, now);
  if (!statement.Step()) return std::nullopt;
  IssuedItem item{kind, std::string(value), statement.Text(0), statement.Blob(1),
                  statement.Integer(2)};
  while (statement.Step()) {
  }
  return item;
}

int SqliteStore::RemoveExpiredItemsBatch(std::int64_t now, int limit) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "DELETE FROM issued_items WHERE rowid IN (SELECT rowid FROM issued_items "
                      "WHERE expires_at <= ?1 ORDER BY expires_at LIMIT ?2)");
  statement.Bind(1, now).Bind(2, std::int64_t{limit});
  statement.Step();
  return sqlite3_changes(database_);
}

bool SqliteStore::AddCertificate(const CertificateRecord& certificate) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "INSERT INTO certificates (serial, user, certificate_pem, state, issued_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
  statement.Bind(1, SerialText(certificate.serial))
      .Bind(2, certificate.user)
      .Bind(3, certificate.certificate_pem)
      .Bind(4, static_cast<std::int64_t>(certificate.state))
      .Bind(5, certificate.issued_at);
  bool duplicate = false;
  statement.Step(&duplicate);
  return !duplicate;
}

std::optional<CertificateRecord> SqliteStore::FindCertificate(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT user, certificate_pem, state, issued_at FROM certificates "
                      "WHERE serial = ?1");
  statement.Bind(1, SerialText(serial));
  if (!statement.Step()) return std::nullopt;
  return CertificateRecord{
      serial, statement.Text(0), statement.Text(1),
      statement.Integer(2) == 0 ? CertificateState::kValid : CertificateState::kRevoked,
      statement.Integer(3)};
}

bool SqliteStore::RevokeCertificate(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "UPDATE certificates SET state = 1 WHERE serial = ?1");
  statement.Bind(1, SerialText(serial));
  statement.Step();
  return sqlite3_changes(database_) == 1;
}

bool SqliteStore::IsKnownMachine(std::string_view user, std::string_view machine) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT 1 FROM known_machines WHERE user = ?1 AND machine = ?2");
  statement.Bind(1, user).Bind(2, machine);
  return statement.Step();
}

bool SqliteStore::HasKnownMachines(std::string_view user) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT 1 FROM known_machines WHERE user = ?1 LIMIT 1");
  statement.Bind(1, user);
  return statement.Step();
}

void SqliteStore::AddKnownMachine(std::string_view user, std::string_view machine,
                                  std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "INSERT OR IGNORE INTO known_machines (user, machine, first_seen) "
                      "VALUES (?1, ?2, ?3)");
  statement.Bind(1, user).Bind(2, machine).Bind(3, now);
  statement.Step();
}

FailureCount SqliteStore::AddFailure(std::string_view key, std::int64_t now,
                                     std::int64_t forget_before) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "INSERT INTO login_failures (key, failures, last_failure_at) "
                      "VALUES (?1, 1, ?2) ON CONFLICT (key) DO UPDATE SET "
                      "failures = CASE WHEN last_failure_at < ?3 THEN 1 ELSE failures + 1 END, "
                      "last_failure_at = ?2 RETURNING failures, last_failure_at");
  statement.Bind(1, key).Bind(2, now).Bind(3, forget_before);
  if (!statement.Step()) Fail(database_, "count failure");
  const FailureCount count{static_cast<int>(statement.Integer(0)), statement.Integer(1)};
  while (statement.Step()) {
  }
  return count;
}

std::optional<FailureCount> SqliteStore::FindFailures(std::string_view key,
                                                      std::int64_t forget_before) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT failures, last_failure_at FROM login_failures "
                      "WHERE key = ?1 AND last_failure_at >= ?2");
  statement.Bind(1, key).Bind(2, forget_before);
  if (!statement.Step()) return std::nullopt;
  return FailureCount{static_cast<int>(statement.Integer(0)), statement.Integer(1)};
}

void SqliteStore::ClearFailures(std::string_view key) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_, "DELETE FROM login_failures WHERE key = ?1");
  statement.Bind(1, key);
  statement.Step();
}

int SqliteStore::RemoveForgottenFailuresBatch(std::int64_t forget_before, int limit) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "DELETE FROM login_failures WHERE rowid IN (SELECT rowid FROM login_failures "
                      "WHERE last_failure_at < ?1 ORDER BY last_failure_at LIMIT ?2)");
  statement.Bind(1, forget_before).Bind(2, std::int64_t{limit});
  statement.Step();
  return sqlite3_changes(database_);
}

bool SqliteStore::ReplacePasswordVerifier(std::string_view name, std::string_view current,
                                          std::string_view renewed) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "UPDATE users SET password_verifier = ?3 "
                      "WHERE name = ?1 AND password_verifier = ?2");
  statement.Bind(1, name).Bind(2, current).Bind(3, renewed);
  statement.Step();
  return sqlite3_changes(database_) == 1;
}

std::optional<std::string> SqliteStore::SomePasswordVerifier() {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT password_verifier FROM users WHERE password_verifier <> '' LIMIT 1");
  if (!statement.Step()) return std::nullopt;
  return statement.Text(0);
}

std::vector<UserRecord> SqliteStore::ListUsers() {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_,
                      "SELECT name, password_verifier, digest_form, sealed_digest_secret "
                      "FROM users ORDER BY name");
  std::vector<UserRecord> users;
  while (statement.Step()) {
    users.push_back({statement.Text(0), statement.Text(1), static_cast<int>(statement.Integer(2)),
                     statement.Blob(3)});
  }
  return users;
}

bool SqliteStore::RemoveUser(std::string_view name) {
  std::lock_guard lock(mutex_);
  Statement statement(database_, connection_, "DELETE FROM users WHERE name = ?1");
  statement.Bind(1, name);
  statement.Step();
  return sqlite3_changes(database_) == 1;
}

void SqliteStore::CheckWritable() {
  std::lock_guard lock(mutex_);
  // Taking the write lock and giving it back writes nothing to the file.
  Execute(database_, "BEGIN IMMEDIATE");
  sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace ardo::service
