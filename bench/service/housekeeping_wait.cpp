// Housekeeping of a store holding a million forgotten login failures while
// request threads spend salts: how long the longest spending write waited,
// and how many failed (each a 503 to its client). In the same run, on fresh
// stores filled alike, the rows are removed by one DELETE statement (the
// peer) and by the store's own housekeeping in batches; first the writers
// run alone for the figure without housekeeping. On SQLite and on a
// PostgreSQL server of the benchmark's own (commits synced).
// Each writer pauses `--pause-us` between its writes.
//   housekeeping_wait [--rows 1000000] [--writers 4] [--pause-us 500]
//                     [--store sqlite|postgres|both]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/postgres/connection_pool.h"
#include "service/postgres/postgres_store.h"
#include "service/sqlite_store.h"
#include "tests/postgres/postgres_server.h"

namespace {

using ardo::service::IssuedItem;
using ardo::service::ItemKind;
using ardo::service::Store;
using ardo::service::StoreError;
using SteadyClock = std::chrono::steady_clock;

// Every filled row failed last at 100; housekeeping forgets before 1000.
constexpr std::int64_t kForgetBefore = 1000;
constexpr std::int64_t kFarFuture = 4'000'000'000;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "housekeeping_wait: %s\n", why.c_str());
  std::exit(1);
}

double Milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// One store to measure on: the requests' store and the housekeeping's, both
// on the same data, and the peer's one-statement delete.
struct Subject {
  std::unique_ptr<Store> requests;
  std::unique_ptr<Store> housekeeping;
  std::function<void()> one_statement_delete;
};

struct Backend {
  const char* name;
  // A fresh store holding `rows` forgotten counts.
  std::function<Subject(long rows, int writers)> make;
};

// The SQLite files of one run, in a folder of their own removed at the end.
struct TemporaryFolder {
  std::string path;
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ardo-housekeeping-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) Die("mkdtemp");
    path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void RunSqlite(const std::string& path, const std::string& sql) {
  sqlite3* database = nullptr;
  if (sqlite3_open(path.c_str(), &database) != SQLITE_OK) Die("sqlite3_open");
  sqlite3_busy_timeout(database, 5000);
  char* message = nullptr;
  const int result = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(database);
  if (result != SQLITE_OK) throw StoreError(text);
}

Subject MakeSqlite(const TemporaryFolder& folder, long rows) {
  static int next = 0;
  const std::string path = folder.path + "/store-" + std::to_string(++next) + ".db";
  using ardo::service::SqliteStore;
  Subject subject;
  subject.requests = SqliteStore::Open(path, SqliteStore::Creation::kCreate);
  RunSqlite(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(rows) +
                      ") INSERT INTO login_failures SELECT 'address|' || i, 1, 100 FROM n;"
                      "PRAGMA wal_checkpoint(TRUNCATE)");
  subject.housekeeping = SqliteStore::Open(path);
  // The statement the store's housekeeping ran in one go, on a connection of
  // its own with the store's busy timeout.
  subject.one_statement_delete = [path] {
    RunSqlite(path, "DELETE FROM login_failures WHERE last_failure_at < " +
                        std::to_string(kForgetBefore));
  };
  return subject;
}

Subject MakePostgres(ardo::testing::PostgresServer& server, long rows, int writers) {
  static int next = 0;
  const std::string database = server.CreateDatabase("housekeeping_" + std::to_string(++next));
  using ardo::service::PostgresStore;
  using ardo::service::postgres::Connection;
  Subject subject;
  subject.requests = PostgresStore::Open(database, writers);
  subject.housekeeping = PostgresStore::Open(database, 1);
  Connection filling(database);
  constexpr long kChunk = 100'000;  // each insert well inside the statement deadline
  for (long first = 1; first <= rows; first += kChunk) {
    const long last = std::min(rows, first + kChunk - 1);
    filling.RunScript(
        "INSERT INTO login_failures SELECT 'address|' || i, 1, 100 "
        "FROM generate_series(" +
        std::to_string(first) + ", " + std::to_string(last) + ") i");
  }
  filling.RunScript("VACUUM ANALYZE login_failures");
  // The one statement the store ran, on a connection like the store's (its
  // statement deadline included).
  subject.one_statement_delete = [database] {
    Connection connection(database);
    connection.Run("DELETE FROM login_failures WHERE last_failure_at < $1",
                   {ardo::service::postgres::Parameter::Of(kForgetBefore)});
  };
  return subject;
}

struct Figures {
  long writes = 0;
  long failed = 0;
  double longest_ms = 0;
  double p99_ms = 0;
  double housekeeping_s = 0;
  std::string housekeeping_outcome = "-";
};

// Writers spend salts on `store` until `work` returns (or for `alone` when
// there is no work).
std::chrono::microseconds writer_pause{500};

Figures Measure(Store& store, int writers, const std::function<std::string()>& work,
                std::chrono::milliseconds alone) {
  std::atomic<bool> done{false};
  std::mutex waits_mutex;
  std::vector<double> waits;
  std::atomic<long> failed{0};
  std::vector<std::thread> threads;
  static std::atomic<long> next_value{0};
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&] {
      std::vector<double> own;
      while (!done) {
        const IssuedItem salt{
            ItemKind::kSalt, "salt-" + std::to_string(++next_value), "", {}, kFarFuture};
        const auto start = SteadyClock::now();
        try {
          store.AddItem(salt);
        } catch (const StoreError&) {
          ++failed;
        }
        own.push_back(Milliseconds(SteadyClock::now() - start));
        std::this_thread::sleep_for(writer_pause);
      }
      std::lock_guard lock(waits_mutex);
      waits.insert(waits.end(), own.begin(), own.end());
    });
  }
  Figures figures;
  const auto start = SteadyClock::now();
  if (work) {
    figures.housekeeping_outcome = work();
    figures.housekeeping_s = Milliseconds(SteadyClock::now() - start) / 1000;
  } else {
    std::this_thread::sleep_for(alone);
  }
  done = true;
  for (auto& thread : threads) thread.join();
  std::sort(waits.begin(), waits.end());
  figures.writes = static_cast<long>(waits.size());
  figures.failed = failed;
  if (!waits.empty()) {
    figures.longest_ms = waits.back();
    figures.p99_ms = waits[waits.size() * 99 / 100];
  }
  return figures;
}

void Print(const char* store, const char* removal, const Figures& figures) {
  std::printf("%-9s %-15s %10.1f %-28s %9ld %7ld %9.2f %10.1f\n", store, removal,
              figures.housekeeping_s, figures.housekeeping_outcome.c_str(), figures.writes,
              figures.failed, figures.p99_ms, figures.longest_ms);
  std::fflush(stdout);
}

void Run(const Backend& backend, long rows, int writers) {
  {
    Subject subject = backend.make(rows, writers);
    Print(backend.name, "none", Measure(*subject.requests, writers, {}, std::chrono::seconds(3)));
  }
  {
    Subject subject = backend.make(rows, writers);
    Print(backend.name, "one statement",
          Measure(*subject.requests, writers,
                  [&]() -> std::string {
                    try {
                      subject.one_statement_delete();
                      return "removed all";
                    } catch (const StoreError& failure) {
                      return std::string("failed: ") + std::string(failure.what()).substr(0, 20);
                    }
                  },
                  {}));
  }
  {
    Subject subject = backend.make(rows, writers);
    Store& housekeeping = *subject.housekeeping;
    Print(backend.name, "batches",
          Measure(*subject.requests, writers,
                  [&]() -> std::string {
                    try {
                      return "removed " +
                             std::to_string(housekeeping.RemoveForgottenFailures(kForgetBefore));
                    } catch (const StoreError& failure) {
                      return std::string("failed: ") + std::string(failure.what()).substr(0, 20);
                    }
                  },
                  {}));
    if (housekeeping.FindFailures("address|1", 0)) Die("a forgotten count was left");
  }
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1'000'000;
  int writers = 4;
  std::string which = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rows")
      rows = std::atol(argv[i + 1]);
    else if (option == "--writers")
      writers = std::atoi(argv[i + 1]);
    else if (option == "--store")
      which = argv[i + 1];
    else
      Die("unknown option " + option);
  }
  if (rows < 1 || writers < 1) Die("--rows and --writers must be positive");
  std::printf("%ld forgotten counts, %d writers spending salts, %ld us apart\n", rows, writers,
              static_cast<long>(writer_pause.count()));
  std::printf("%-9s %-15s %10s %-28s %9s %7s %9s %10s\n", "store", "removal", "removal s",
              "outcome", "writes", "failed", "p99 ms", "longest ms");
  if (which == "sqlite" || which == "both") {
    const TemporaryFolder folder;
    Run({"sqlite", [&](long count, int) { return MakeSqlite(folder, count); }}, rows, writers);
  }
  if (which == "postgres" || which == "both") {
    ardo::testing::PostgresServer server(/*durable=*/true);
    Run({"postgres", [&](long count, int pool) { return MakePostgres(server, count, pool); }}, rows,
        writers);
  }
  return 0;
}
