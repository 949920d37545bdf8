/*
 * Opens the store the settings ask for, a new one at each call. With a database set, the store
 * path and create_store are not looked at; with SQLite, the use makes no difference.
 */
#include "programs/ardo-service/store_choice.h"

#include "service/postgres/postgres_store.h"
#include "service/sqlite_store.h"

namespace ardo::service_program {

std::unique_ptr<service::Store> OpenStore(const Settings& settings, StoreUse use) {
  if (!settings.database.empty()) {
    return service::PostgresStore::Open(settings.database,
                                        use == StoreUse::kRequests ? settings.threads : 1);
  }
  return service::SqliteStore::Open(
      settings.store_path, settings.create_store ? service::SqliteStore::Creation::kCreate
                                                 : service::SqliteStore::Creation::kMustExist);
}

}  // namespace ardo::service_program
