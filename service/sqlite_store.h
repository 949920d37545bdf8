// The embedded store on SQLite: one database file, created readable by its
// owner only, schema versioned, every write in a transaction. One connection,
// used by one thread at a time; other processes may share the file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "service/store.h"

struct sqlite3;

namespace ardo::service {

class SqliteStore final : public Store {
 public:
  // Opens or creates the database at `path`; throws StoreError. With
  // `automatic_checkpoints` off, the write-ahead log is copied back into the
  // database only by Checkpoint(), which a server calls from a thread of its
  // own (on a connection of its own), so that no request waits for the
  // checkpoint's disk syncs.
  static std::unique_ptr<SqliteStore> Open(const std::string& path,
                                           bool automatic_checkpoints = true);
  // Copies what it can of the log into the database without waiting for
  // readers or writers.
  void Checkpoint();
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  static constexpr int kSchemaVersion = 2;

  void PutUser(const UserRecord& user) override;
  std::optional<UserRecord> FindUser(std::string_view name) override;
  bool AddItem(const IssuedItem& item) override;
  std::optional<IssuedItem> ConsumeItem(ItemKind kind, std::string_view value,
                                        std::int64_t now) override;
  std::optional<IssuedItem> FindItem(ItemKind kind, std::string_view value,
                                     std::int64_t now) override;
  int RemoveExpiredItems(std::int64_t now) override;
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
  int RemoveForgottenFailures(std::int64_t forget_before) override;
  bool ReplacePasswordVerifier(std::string_view name, std::string_view current,
                               std::string_view renewed) override;
  std::optional<std::string> SomePasswordVerifier() override;

 private:
  explicit SqliteStore(sqlite3* database) : database_(database) {}
  void Migrate();
  // Runs `sql` (kind, value, now as parameters 1 to 3; user, payload and
  // expiry as columns) and returns the first row's item.
  std::optional<IssuedItem> SelectItem(const char* sql, ItemKind kind, std::string_view value,
                                       std::int64_t now);

  sqlite3* database_;
  std::mutex mutex_;
};

}  // namespace ardo::service
