// The store on PostgreSQL, for several ardo-service instances behind one
// database. Every operation is one statement in its own transaction; spending
// a single-use item is one DELETE ... RETURNING, so that of any number of
// instances at most one gets it. Connections come from a bounded pool; a
// connection lost under a read is retried on a fresh one, under a write it
// is reported (the write's outcome is unknown), as StoreError.
#pragma once

#include <memory>
#include <string>

#include "service/postgres/connection_pool.h"
#include "service/store.h"

namespace ardo::service {

class PostgresStore final : public Store {
 public:
  // Connects with `connection_string` (libpq's key=value or postgresql://
  // form) and brings the schema up to date, once, under an advisory lock, so
  // that instances starting together migrate one after the other. Throws
  // StoreError, also for a schema newer than this program's.
  static std::unique_ptr<PostgresStore> Open(const std::string& connection_string, int pool_size);

  static constexpr int kSchemaVersion = 2;
  // The reads' attempts when connections are lost under them.
  static constexpr int kReadAttempts = 3;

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
  PostgresStore(const std::string& connection_string, int pool_size)
      : pool_(connection_string, pool_size) {}
  void Migrate();
  template <typename Work>
  auto Read(Work work);
  template <typename Work>
  auto Write(Work work);

  postgres::ConnectionPool pool_;
};

}  // namespace ardo::service
