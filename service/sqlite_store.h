// The embedded store on SQLite: one database file, created readable by its
// owner only, schema versioned, every write in a transaction. One connection,
// used by one thread at a time; other processes may share the file (read it,
// back it up, write through their own connection) while it is in use.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ardo::service {

class SqliteStore final : public Store {
 public:
  // kMustExist refuses a path where no store is (a typo, an unmounted
  // volume); kCreate makes a new one there.
  enum class Creation { kMustExist, kCreate };

  // Opens the database at `path`; throws StoreError, also when the file is
  // not a store of this service.
  static std::unique_ptr<SqliteStore> Open(const std::string& path,
                                           Creation creation = Creation::kMustExist);
  // Copies what it can of the write-ahead log into the database without
  // waiting for readers or writers. A server calls it from a thread of its
  // own, on a connection of its own, so that no request waits for the
  // checkpoint's disk syncs. A log longer than kLongestLogFrames is copied
  // back and started over by the next writer, whatever the load.
  void Checkpoint() override;
  static constexpr int kLongestLogFrames = 1024;
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  static constexpr int kSchemaVersion = 2;
  // What the connection keeps between its statements: the statements,
  // prepared on first use, by their text's address, and when the store file
  // was last seen still in place.
  struct ConnectionState {
    std::unordered_map<const char*, sqlite3_stmt*> prepared;
    std::chrono::steady_clock::time_point file_checked_at;
  };
  // How long a read trusts the last check that the store file is still in
  // place; a write never does.
  static constexpr std::chrono::milliseconds kReadTrustsAFileCheckFor{10};

  void PutUser(const UserRecord& user) override;
  std::optional<UserRecord> FindUser(std::string_view name) override;
  bool AddItem(const IssuedItem& item) override;
  std::optional<IssuedItem> ConsumeItem(ItemKind kind, std::string_view value,
                                        std::int64_t now) override;
  std::optional<IssuedItem> FindItem(ItemKind kind, std::string_view value,
                                     std::int64_t now) override;
  bool AddCertificate(const CertificateRecord& certificate) override;
  std::optional<CertificateRecord> FindCertificate(std::uint64_t serial) override;
  bool RevokeCertificate(std::uint64_t serial) override;
  bool IsKnownMachine(std::string_view user, std::string_view machine) override;
  bool HasKnownMachines(std::string_view user) override;
  void AddKnownMachine(std::string_view user, std::string_view machine, std::int64_t now) override;
  FailureCount AddFailure(std::string_view key, std::int64_t now,
                          std::int64_t forget_before) override;
  std::optional<FailureCount> FindFailures(std::string_view key,
                                           std::int64_t forget_before) override;
  void ClearFailures(std::string_view key) override;
  bool ReplacePasswordVerifier(std::string_view name, std::string_view current,
                               std::string_view renewed) override;
  std::optional<std::string> SomePasswordVerifier() override;

  std::vector<UserRecord> ListUsers() override;
  bool RemoveUser(std::string_view name) override;
  void CheckWritable() override;

 protected:
  int RemoveExpiredItemsBatch(std::int64_t now, int limit) override;
  int RemoveForgottenFailuresBatch(std::int64_t forget_before, int limit) override;

 private:
  explicit SqliteStore(sqlite3* database) : database_(database) {}
  void Migrate(Creation creation);
  // Runs `sql` (kind, value, now as parameters 1 to 3; user, payload and
  // expiry as columns) and returns the first row's item.
  std::optional<IssuedItem> SelectItem(const char* sql, ItemKind kind, std::string_view value,
                                       std::int64_t now);

  sqlite3* database_;
  std::mutex mutex_;
  ConnectionState connection_;  // used under mutex_
};

}  // namespace ardo::service
