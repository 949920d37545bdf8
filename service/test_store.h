// A SQLite store in a folder of its own under $TMPDIR (or /tmp), for tests,
// benchmarks and fuzz targets; the folder goes with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "service/sqlite_store.h"

namespace ardo::service::testing {

class ThrowawayStore {
 public:
  ThrowawayStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ardo-service-store-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    store_ = SqliteStore::Open(folder_ + "/service.db", SqliteStore::Creation::kCreate);
  }
  ~ThrowawayStore() {
    store_.reset();
    std::filesystem::remove_all(folder_);
  }
  ThrowawayStore(const ThrowawayStore&) = delete;
  ThrowawayStore& operator=(const ThrowawayStore&) = delete;

  SqliteStore& operator*() const { return *store_; }
  SqliteStore* operator->() const { return store_.get(); }

 private:
  std::string folder_;
  std::unique_ptr<SqliteStore> store_;
};

}  // namespace ardo::service::testing
