// The store on a real PostgreSQL server: the same answers as the embedded
// store, single use across several store instances, migrations racing, and
// what a lost connection or a stopped server does to reads and writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "service/login_throttle.h"
#include "service/postgres/postgres_store.h"
#include "service/sqlite_store.h"
#include "tests/postgres/postgres_server.h"

namespace ardo::testing {
namespace {

using service::CertificateRecord;
using service::CertificateState;
using service::Clock;
using service::IssuedItem;
using service::ItemKind;
using service::LoginThrottle;
using service::PostgresStore;
using service::SqliteStore;
using service::Store;
using service::StoreError;
using service::UserRecord;
using service::postgres::Connection;

// One server for the whole program; each test gets a database of its own.
PostgresServer& Server() {
  // Built on the first call, so a run that selects only SQLite tests does not start this server;
  // destroyed at program exit.
  static PostgresServer server;
  return server;
}

std::string FreshDatabase() {
  // The counter keeps names apart within a process, as in store_4711_1 and store_4711_2, because
  // createdb fails on a name already taken.
  static int next = 0;
  return Server().CreateDatabase("store_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(++next));
}

// Makes store instances that share one database (or one SQLite file).
struct Backend {
  const char* name;
  // Two steps: each call of make_opener sets up new empty storage, and each call of the function
  // it returns opens one more store on that same storage.
  std::function<std::function<std::unique_ptr<Store>()>()> make_opener;
};

// A SQLite file and its journals, removed with the last opener that names it.
struct TemporaryStoreFile {
  std::string path;
  TemporaryStoreFile() {
    static int next = 0;
    path = std::filesystem::temp_directory_path() /
           ("ardo-store-" + std::to_string(::getpid()) + "-" + std::to_string(++next) + ".db");
  }
  ~TemporaryStoreFile() {
    // For a missing file remove just returns false, so journals that were never made or are
    // already gone do no harm.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
};

const Backend kBackends[] = {
    {"sqlite",
     [] {
       auto file = std::make_shared<TemporaryStoreFile>();
       return std::function<std::unique_ptr<Store>()>(
           [file] { return SqliteStore::Open(file->path, SqliteStore::Creation::kCreate); });
     }},
    {"postgres",
     [] {
       const std::string database = FreshDatabase();
       return std::function<std::unique_ptr<Store>()>(
           [database] { return PostgresStore::Open(database, 4); });
     }},
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class StoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { open = GetParam().make_opener(); }
  std::function<std::unique_ptr<Store>()> open;
};

TEST_P(StoreContract, RecordsComeBackAsWritten) {
  auto store = open();
  // Zero bytes at both ends show up any handling as a C string, and 0xFF is not valid UTF-8, so
  // the value has to travel as binary.
  const service::Bytes binary = {0x00, 0xFF, 0x5C, 0x27, 0x00};  // NUL, backslash, quote
  store->PutUser({"alice", "verifier-1", 2, binary});
  store->PutUser({"alice", "verifier-2", 3, {}});  // replaces, empty bytes kept empty
  const auto alice = store->FindUser("alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->password_verifier, "verifier-2");
  EXPECT_EQ(alice->digest_form, 3);
  EXPECT_TRUE(alice->sealed_digest_secret.empty());
  EXPECT_FALSE(store->FindUser("Alice"));
  EXPECT_FALSE(store->FindUser("alice' OR '1'='1"));

  EXPECT_TRUE(store->AddItem({ItemKind::kSalt, "S1", "alice", binary, 100}));
  // An item is keyed by kind and id together: a second S1 of the same kind is refused even with
  // another user and expiry, and must not replace alice's.
  EXPECT_FALSE(store->AddItem({ItemKind::kSalt, "S1", "bob", {}, 200}));
  EXPECT_TRUE(store->AddItem({ItemKind::kEnrolmentCode, "S1", "bob", {}, 200}));  // other kind
  // An item is live while the given time is below expires_at: with 100, it is gone at 100 and
  // still found at 99. ConsumeItem below keeps the same limit.
  EXPECT_FALSE(store->FindItem(ItemKind::kSalt, "S1", 100)) << "expired at its expiry";
  const auto found = store->FindItem(ItemKind::kSalt, "S1", 99);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user, "alice");
  EXPECT_EQ(found->payload, binary);
  EXPECT_EQ(found->expires_at, 100);
  EXPECT_FALSE(store->ConsumeItem(ItemKind::kSalt, "S1", 100)) << "an expired item is not spent";
  const auto consumed = store->ConsumeItem(ItemKind::kSalt, "S1", 99);
  ASSERT_TRUE(consumed);
  EXPECT_EQ(consumed->payload, binary);
  EXPECT_FALSE(store->ConsumeItem(ItemKind::kSalt, "S1", 99));
  EXPECT_TRUE(store->FindItem(ItemKind::kEnrolmentCode, "S1", 99));
  EXPECT_TRUE(store->AddItem({ItemKind::kConfirmationNonce, "N", "", {}, 50}));
  // Only N, due at 50, has expired by 60. The salt is already spent and the enrolment code lasts
  // until 200, so the count is exactly 1.
  EXPECT_EQ(store->RemoveExpiredItems(60), 1);

  // The last two serials lie on either side of the signed 64-bit limit. 0xFFFFFFFFFFFFFFFF does
  // not fit a signed 64-bit database integer as a number (its bits read as -1), yet it must be
  // found again under the same value.
  for (const std::uint64_t serial :
       {std::uint64_t{1}, std::uint64_t{0x7FFFFFFFFFFFFFFF}, std::uint64_t{0xFFFFFFFFFFFFFFFF}}) {
    EXPECT_TRUE(store->AddCertificate({serial, "alice", "PEM", CertificateState::kValid, 7}));
    EXPECT_FALSE(store->AddCertificate({serial, "bob", "PEM2", CertificateState::kValid, 8}));
    const auto certificate = store->FindCertificate(serial);
    ASSERT_TRUE(certificate) << serial;
    EXPECT_EQ(certificate->user, "alice");
    EXPECT_EQ(certificate->state, CertificateState::kValid);
    EXPECT_TRUE(store->RevokeCertificate(serial));
    EXPECT_EQ(store->FindCertificate(serial)->state, CertificateState::kRevoked);
  }
  EXPECT_FALSE(store->FindCertificate(2));
  EXPECT_FALSE(store->RevokeCertificate(2));

  EXPECT_FALSE(store->HasKnownMachines("alice"));
  store->AddKnownMachine("alice", "m1", 5);
  store->AddKnownMachine("alice", "m1", 6);  // again: no error
  EXPECT_TRUE(store->IsKnownMachine("alice", "m1"));
  EXPECT_FALSE(store->IsKnownMachine("alice", "m2"));
  EXPECT_FALSE(store->IsKnownMachine("bob", "m1"));
  EXPECT_TRUE(store->HasKnownMachines("alice"));
}

// Three store instances (three services' worth) race to spend the same
// items from many threads: each item is spent exactly once.
TEST_P(StoreContract, EachItemIsSpentOnceAcrossInstances) {
  std::vector<std::unique_ptr<Store>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(open());
  constexpr int kItems = 200;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(instances[0]->AddItem(
        {ItemKind::kConfirmationNonce, "nonce-" + std::to_string(i), "u", {}, 1000}));
  }
  std::vector<std::atomic<int>> spent(kItems);
  std::vector<std::thread> threads;
  // Threads 0, 3, 6 and 9 share instance 0, and so on, so four threads compete inside each store
  // and three stores compete for the same storage. They all go through the items in the same
  // order, which makes them meet on the same rows.
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      Store& store = *instances[static_cast<std::size_t>(t % 3)];
      for (int i = 0; i < kItems; ++i) {
        if (store.ConsumeItem(ItemKind::kConfirmationNonce, "nonce-" + std::to_string(i), 1)) {
          ++spent[static_cast<std::size_t>(i)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 0 would be an item lost, 2 an item spent twice: 2400 attempts must give 200 successes.
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(spent[static_cast<std::size_t>(i)], 1) << i;
}

// Failed logins counted from two instances at once all count, and what one
// instance's throttle counted holds the next attempt back on the other.
TEST_P(StoreContract, LoginFailuresCountAcrossInstancesAndAreForgotten) {
  std::vector<std::unique_ptr<Store>> instances;
  for (int i = 0; i < 2; ++i) instances.push_back(open());
  constexpr int kPerThread = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) instances[t % 2]->AddFailure("k", 1000 + i, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(instances[1]->FindFailures("k", 0)->failures, 4 * kPerThread);
  EXPECT_FALSE(instances[0]->FindFailures("k", 1020)) << "older than forget_before";
  EXPECT_EQ(instances[0]->AddFailure("k", 2000, 1020).failures, 1) << "a forgotten count restarts";
  instances[0]->AddFailure("old", 10, 0);
  EXPECT_EQ(instances[1]->RemoveForgottenFailures(1500), 1);
  instances[1]->ClearFailures("k");
  EXPECT_FALSE(instances[0]->FindFailures("k", 0));

  std::int64_t now = 5000;
  const Clock clock = [&now] { return now; };
  LoginThrottle counting(*instances[0], clock);
  LoginThrottle checking(*instances[1], clock);
  for (int i = 0; i < counting.limits().free_failures; ++i)
    counting.CountFailure("ann", "192.0.2.7");
  EXPECT_EQ(checking.HeldBack("ann", "192.0.2.7"), 1);

  EXPECT_FALSE(instances[0]->SomePasswordVerifier());
  instances[0]->PutUser({"ann", "v1", 0, {}});
  EXPECT_EQ(instances[1]->SomePasswordVerifier(), "v1");
  EXPECT_FALSE(instances[1]->ReplacePasswordVerifier("ann", "v0", "v2")) << "changed meanwhile";
  EXPECT_TRUE(instances[1]->ReplacePasswordVerifier("ann", "v1", "v2"));
  EXPECT_EQ(instances[0]->FindUser("ann")->password_verifier, "v2");
}

// Housekeeping in batches smaller than what is due: every due row goes, over
// several batches (the last one short, or empty when the batches come out
// even), every row due a second later stays, and a removal told to stop
// ends before its next batch.
TEST_P(StoreContract, HousekeepingInBatchesRemovesEveryDueRowAndKeepsTheRest) {
  const auto store = open();
  const service::HousekeepingBatches kSmallBatches{4, std::chrono::milliseconds(0), {}};
  constexpr std::int64_t kNow = 1000;
  constexpr int kDueItems = 10;
  constexpr int kDueCounts = 8;
  for (int i = 0; i < kDueItems; ++i) {
    const auto kind = i % 2 == 0 ? ItemKind::kSalt : ItemKind::kSession;
    ASSERT_TRUE(store->AddItem({kind, "due" + std::to_string(i), "", {}, kNow - i}));
    ASSERT_TRUE(store->AddItem({kind, "live" + std::to_string(i), "", {}, kNow + 1 + i}));
  }
  for (int i = 0; i < kDueCounts; ++i) {
    store->AddFailure("due" + std::to_string(i), kNow - 1 - i, 0);
    store->AddFailure("live" + std::to_string(i), kNow + i, 0);
  }

  EXPECT_EQ(store->RemoveExpiredItems(kNow, kSmallBatches), kDueItems);
  EXPECT_EQ(store->RemoveForgottenFailures(kNow, kSmallBatches), kDueCounts);
  EXPECT_EQ(store->RemoveExpiredItems(kNow, kSmallBatches), 0);
  EXPECT_EQ(store->RemoveForgottenFailures(kNow, kSmallBatches), 0);
  for (int i = 0; i < kDueItems; ++i) {
    const auto kind = i % 2 == 0 ? ItemKind::kSalt : ItemKind::kSession;
    EXPECT_FALSE(store->FindItem(kind, "due" + std::to_string(i), 0)) << i;
    EXPECT_TRUE(store->FindItem(kind, "live" + std::to_string(i), kNow)) << i;
  }
  for (int i = 0; i < kDueCounts; ++i) {
    EXPECT_FALSE(store->FindFailures("due" + std::to_string(i), 0)) << i;
    EXPECT_TRUE(store->FindFailures("live" + std::to_string(i), kNow)) << i;
  }

  // A removal told to stop ends before its next batch; the rest stays due.
  int asked = 0;
  const service::HousekeepingBatches stopping_after_one{4, std::chrono::milliseconds(0),
                                                        [&] { return asked++ == 1; }};
  for (int i = 0; i < kDueItems; ++i) {
    ASSERT_TRUE(store->AddItem({ItemKind::kSalt, "again" + std::to_string(i), "", {}, kNow - 1}));
  }
  EXPECT_EQ(store->RemoveExpiredItems(kNow, stopping_after_one), 4);
  EXPECT_EQ(store->RemoveExpiredItems(kNow, kSmallBatches), kDueItems - 4);
}

// A name is looked up exactly: a zero byte and what follows it are part of
// the name, so that a login for "ann\0x" is never a login for ann (the
// throttle counts it under another name).
TEST_P(StoreContract, TextsHoldingAZeroByteFindNoOtherRecord) {
  auto store = open();
  store->PutUser({"ann", "v1", 0, {}});
  const std::string with_zero("ann\0x", 5);
  EXPECT_FALSE(store->FindUser(with_zero));
  EXPECT_FALSE(store->FindUser(std::string("ann\0", 4)));
  EXPECT_FALSE(store->ReplacePasswordVerifier(with_zero, "v1", "v2"));
  EXPECT_FALSE(store->RemoveUser(with_zero));
  EXPECT_EQ(store->FindUser("ann")->password_verifier, "v1");

  // An item's value likewise (a nonce comes from the page as it is).
  ASSERT_TRUE(store->AddItem({ItemKind::kConfirmationNonce, "N1", "ann", {}, 100}));
  const std::string nonce_with_zero("N1\0x", 4);
  EXPECT_FALSE(store->FindItem(ItemKind::kConfirmationNonce, nonce_with_zero, 1));
  EXPECT_FALSE(store->ConsumeItem(ItemKind::kConfirmationNonce, nonce_with_zero, 1));
  EXPECT_TRUE(store->FindItem(ItemKind::kConfirmationNonce, "N1", 1)) << "N1 is not spent";

  // Anything else is kept under the whole text or refused, never cut short.
  try {
    store->AddKnownMachine(with_zero, "m1", 5);
  } catch (const StoreError&) {
  }
  EXPECT_FALSE(store->HasKnownMachines("ann"));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, ::testing::ValuesIn(kBackends),
                         [](const auto& backend) { return std::string(backend.param.name); });

TEST(PostgresStore, InstancesStartingTogetherMigrateOnce) {
  const std::string database = FreshDatabase();
  std::vector<std::future<std::unique_ptr<PostgresStore>>> starting;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives each Open a thread of its own; a deferred task would run only at get(),
    // one after another, and nothing would race.
    starting.push_back(
        std::async(std::launch::async, [&] { return PostgresStore::Open(database, 1); }));
  }
  for (auto& start : starting) EXPECT_NO_THROW(start.get());
  Connection connection(database);
  const auto versions = connection.Run("SELECT version FROM ardo_schema", {});
  ASSERT_EQ(versions->Rows(), 1);
  EXPECT_EQ(versions->Integer(0, 0), PostgresStore::kSchemaVersion);
}

TEST(PostgresStore, ANewerSchemaIsRefused) {
  const std::string database = FreshDatabase();
  PostgresStore::Open(database, 1);
  Connection(database).Run(
      "UPDATE ardo_schema SET version = $1",
      {service::postgres::Parameter::Of(std::int64_t{PostgresStore::kSchemaVersion + 1})});
  try {
    PostgresStore::Open(database, 1);
    FAIL() << "opened a store of a newer schema";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("newer version"), std::string::npos) << error.what();
  }
}

TEST(PostgresStore, NoMoreConnectionsThanThePoolHolds) {
  const std::string database = FreshDatabase();
  auto store = PostgresStore::Open(database, 3);
  store->PutUser({"alice", "v", 0, {}});
  std::atomic<int> most{0};
  Connection observer(database);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->FindUser("alice"));
    });
  }
  std::thread watcher([&] {
    for (int i = 0; i < 50; ++i) {
      // Idle sessions are listed too, so this counts what the pool holds open and not only what is
      // busy; the observer's own session is left out by its pid.
      const auto count = observer.Run(
          "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'ardo-service' "
          "AND datname = current_database() AND pid <> pg_backend_pid()",
          {});
      most = std::max(most.load(), static_cast<int>(count->Integer(0, 0)));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& thread : threads) thread.join();
  watcher.join();
  EXPECT_LE(most.load(), 3);
  // Shows that the query does match the store's sessions: with a wrong application_name the upper
  // limit would hold at a count of 0.
  EXPECT_GE(most.load(), 1);
}

// The backend of a store statement that waits for `lock_sql`'s lock is
// ended while it waits: its connection is lost mid-statement.
class LostConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    database = FreshDatabase();
    store = PostgresStore::Open(database, 2);
    store->PutUser({"alice", "v", 0, {}});
    ASSERT_TRUE(store->AddItem({ItemKind::kSalt, "SALT", "", {}, 1000}));
  }
  // Runs `operation` while `holder` keeps `lock_sql`'s lock, ending the
  // operation's backend once it waits for that lock.
  template <typename Operation>
  auto WhileEndingItsBackend(const std::string& lock_sql, Operation operation) {
    Connection holder(database);
    // No COMMIT yet: the open transaction keeps the lock while the operation runs into it.
    holder.RunScript("BEGIN; " + lock_sql);
    auto running = std::async(std::launch::async, operation);
    Connection killer(database);
    // Up to 500 rounds of 10 ms, about five seconds, for the operation to reach the lock. The
    // SELECT itself ends the backend, so a returned row means that it has been told to end.
    for (int i = 0; i < 500; ++i) {
      const auto ended = killer.Run(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
          "AND application_name = 'ardo-service' AND datname = current_database()",
          {});
      if (ended->Rows() > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Frees the lock before the caller waits on the future; a read tried again would otherwise
    // block on it.
    holder.RunScript("COMMIT");
    return running;
  }
  std::string database;
  std::unique_ptr<PostgresStore> store;
};

TEST_F(LostConnection, AReadIsTriedAgainOnAFreshConnection) {
  // A plain SELECT conflicts with no table lock weaker than ACCESS EXCLUSIVE, so this mode is
  // needed to make FindUser wait.
  auto read = WhileEndingItsBackend("LOCK TABLE users IN ACCESS EXCLUSIVE MODE",
                                    [&] { return store->FindUser("alice"); });
  const auto alice = read.get();
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->password_verifier, "v");
}

TEST_F(LostConnection, AWriteIsReportedAndNotDoneTwice) {
  // A row lock is enough here, since ConsumeItem has to change the row; a plain read would pass
  // it.
  auto write = WhileEndingItsBackend("SELECT * FROM issued_items FOR UPDATE", [&] {
    return store->ConsumeItem(ItemKind::kSalt, "SALT", 1);
  });
  // After a lost connection a client cannot tell in general whether its write was committed, so
  // the store reports the loss and does not send the write again.
  EXPECT_THROW(write.get(), StoreError);
  // The write was never done (its backend ended before the row was free):
  // the item is still there to spend, once.
  EXPECT_TRUE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1));
  EXPECT_FALSE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1));
}

TEST(PostgresStoreServerDown, ErrorsWhileDownAndTheSameStoreWorksWhenBack) {
  // A server of its own: the others' tests keep theirs running.
  PostgresServer server;
  auto store = PostgresStore::Open(server.ConnectionString(), 4);
  store->PutUser({"alice", "v", 0, {}});
  ASSERT_TRUE(store->AddItem({ItemKind::kSalt, "SALT", "", {}, 1000}));
  server.Stop();
  // One limit of five seconds covers the three failing calls together, so none may sit out a long
  // connection timeout.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_THROW(store->FindUser("alice"), StoreError);
  EXPECT_THROW(store->ConsumeItem(ItemKind::kSalt, "SALT", 1), StoreError);
  EXPECT_THROW(store->AddItem({ItemKind::kSalt, "OTHER", "", {}, 1000}), StoreError);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5))
      << "a stopped server answers at once";
  server.Start();
  // The pool's connections died with the server; nothing sent on them.
  EXPECT_TRUE(store->FindUser("alice"));
  EXPECT_TRUE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1));
  EXPECT_FALSE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1));
}

TEST(PostgresStore, ARoleWithoutCreateOpensAnExistingSchemaAndOneWithoutWritesIsNotWritable) {
  const std::string database = FreshDatabase();
  PostgresStore::Open(database, 1);
  const std::string suffix = std::to_string(::getpid());
  Connection admin(database);
  // The grants the documentation lists for a service's role.
  admin.RunScript("CREATE ROLE writer_" + suffix + " LOGIN; CREATE ROLE reader_" + suffix +
                  " LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC; "
                  "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO writer_" +
                  suffix + "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader_" + suffix);
  auto writer = PostgresStore::Open(database + " user=writer_" + suffix, 1);
  EXPECT_NO_THROW(writer->CheckWritable());
  writer->PutUser({"alice", "v", 0, {}});
  EXPECT_TRUE(writer->FindUser("alice"));
  auto reader = PostgresStore::Open(database + " user=reader_" + suffix, 1);
  EXPECT_THROW(reader->CheckWritable(), StoreError);
  EXPECT_TRUE(reader->FindUser("alice"));
}

TEST(PostgresStoreServerFrozen, EachStatementEndsByItsDeadlineAndTheStoreWorksWhenTheServerThaws) {
  PostgresServer server;
  auto store = PostgresStore::Open(server.ConnectionString(), 2);
  store->PutUser({"alice", "v", 0, {}});
  ASSERT_TRUE(store->AddItem({ItemKind::kSalt, "SALT", "", {}, 1000}));
  server.Freeze();
  // Frozen as a hung host is: nothing answers, nothing is refused.
  auto attempts = std::async(std::launch::async, [&] {
    // A read on a pooled connection, then a write on a new one.
    int failed = 0;
    try {
      store->FindUser("alice");
    } catch (const StoreError&) {
      ++failed;
    }
    try {
      store->ConsumeItem(ItemKind::kSalt, "SALT", 1);
    } catch (const StoreError&) {
      ++failed;
    }
    return failed;
  });
  const bool ended = attempts.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  server.Thaw();
  ASSERT_TRUE(ended) << "a statement waited for the frozen server";
  EXPECT_EQ(attempts.get(), 2);
  EXPECT_TRUE(store->FindUser("alice"));
  EXPECT_TRUE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1));
}

TEST(PostgresStoreServerDown, AfterARestartTheFirstWriteSucceeds) {
  PostgresServer server;
  auto store = PostgresStore::Open(server.ConnectionString(), 1);
  ASSERT_TRUE(store->AddItem({ItemKind::kSalt, "SALT", "", {}, 1000}));
  server.Stop();
  server.Start();
  EXPECT_TRUE(store->ConsumeItem(ItemKind::kSalt, "SALT", 1)) << "on the pool's old connection";
}

}  // namespace
}  // namespace ardo::testing
