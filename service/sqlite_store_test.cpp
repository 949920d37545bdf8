// The SQLite store on a throwaway file: single-use items are good once and
// only until they expire, also under concurrent consumers; serial numbers are
// unique; the file is its owner's alone; a newer schema is refused; nothing
// is written to a file that was replaced.
#include "service/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace ardo::service {
namespace {

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ardo-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/service.db";
    store_ = SqliteStore::Open(path_, SqliteStore::Creation::kCreate);
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(directory_);
  }
  std::string directory_;
  std::string path_;
  std::unique_ptr<SqliteStore> store_;
};

TEST_F(SqliteStoreTest, AnItemIsConsumedOnceAndOnlyBeforeItExpires) {
  ASSERT_TRUE(store_->AddItem({ItemKind::kSalt, "AA", "", {1, 2}, 100}));
  EXPECT_FALSE(store_->AddItem({ItemKind::kSalt, "AA", "", {}, 100})) << "values are unique";
  ASSERT_TRUE(store_->AddItem({ItemKind::kEnrolmentCode, "AA", "ann", {}, 100}))
      << "kinds are separate";
  // Run before the successful consume, this also shows that a refused call leaves the row in
  // place.
  EXPECT_FALSE(store_->ConsumeItem(ItemKind::kSalt, "AA", 100)) << "expired at its expiry";
  const auto item = store_->ConsumeItem(ItemKind::kSalt, "AA", 99);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->payload, (Bytes{1, 2}));
  EXPECT_FALSE(store_->ConsumeItem(ItemKind::kSalt, "AA", 99)) << "replayed";
  EXPECT_TRUE(store_->FindItem(ItemKind::kEnrolmentCode, "AA", 99));
  EXPECT_TRUE(store_->FindItem(ItemKind::kEnrolmentCode, "AA", 99)) << "finding leaves it";
  EXPECT_EQ(store_->ConsumeItem(ItemKind::kEnrolmentCode, "AA", 50)->user, "ann");
  ASSERT_TRUE(store_->AddItem({ItemKind::kSalt, "BB", "", {}, 10}));
  ASSERT_TRUE(store_->AddItem({ItemKind::kSalt, "CC", "", {}, 30}));
  // Both AA items are already consumed, so at 20 only BB, which expired at 10, is left to drop; CC
  // lasts until 30.
  EXPECT_EQ(store_->RemoveExpiredItems(20), 1);
  EXPECT_TRUE(store_->FindItem(ItemKind::kSalt, "CC", 20));
}

TEST_F(SqliteStoreTest, OfManyConcurrentConsumersExactlyOneGetsEachItem) {
  constexpr int kItems = 50;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(store_->AddItem({ItemKind::kConfirmationNonce, std::to_string(i), "", {}, 1000}));
  }
  // A second connection to the same file, as a second process would have.
  auto other = SqliteStore::Open(path_);
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Even threads share store_ and odd ones share the second connection, so the test covers both
    // mutex_ within a connection and SQLite's file locks between the two.
    Store* store = t % 2 ? static_cast<Store*>(other.get()) : store_.get();
    threads.emplace_back([store, &won] {
      for (int i = 0; i < kItems; ++i) {
        // Time 1 is well before the expiry at 1000, so a consumer can miss only because another
        // one was first.
        if (store->ConsumeItem(ItemKind::kConfirmationNonce, std::to_string(i), 1)) ++won;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Eight threads make 400 attempts on 50 items. A larger count would mean an item given out
  // twice, a smaller one an item lost.
  EXPECT_EQ(won.load(), kItems);
}

TEST_F(SqliteStoreTest, CertificatesUsersAndMachinesSurviveReopening) {
  // As a signed 64-bit integer this would be negative, so it shows that the text form keeps the
  // full range.
  const std::uint64_t serial = 0xF00000000000002AULL;  // above 2^63
  ASSERT_TRUE(store_->AddCertificate({serial, "ann", "PEM", CertificateState::kValid, 5}));
  EXPECT_FALSE(store_->AddCertificate({serial, "bob", "OTHER", CertificateState::kValid, 6}));
  EXPECT_FALSE(store_->RevokeCertificate(serial + 1));
  store_->PutUser({"ann", "scrypt$...", 2, {9, 9}});
  store_->AddKnownMachine("ann", "M1", 7);
  // The second sighting of a machine must be accepted silently, not thrown as a constraint
  // violation.
  store_->AddKnownMachine("ann", "M1", 8);
  EXPECT_TRUE(store_->RevokeCertificate(serial));

  // The new connection opens before the assignment destroys the old one, so both exist briefly.
  // The reads below use only the new one.
  store_ = SqliteStore::Open(path_);
  const auto found = store_->FindCertificate(serial);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user, "ann");
  EXPECT_EQ(found->certificate_pem, "PEM");
  EXPECT_EQ(found->state, CertificateState::kRevoked);
  EXPECT_FALSE(store_->FindCertificate(42));
  const auto user = store_->FindUser("ann");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->digest_form, 2);
  EXPECT_EQ(user->sealed_digest_secret, (Bytes{9, 9}));
  // Names compare byte for byte, so a different case is a different user.
  EXPECT_FALSE(store_->FindUser("Ann"));
  EXPECT_TRUE(store_->IsKnownMachine("ann", "M1"));
  EXPECT_FALSE(store_->IsKnownMachine("ann", "M2"));
  EXPECT_TRUE(store_->HasKnownMachines("ann"));
  EXPECT_FALSE(store_->HasKnownMachines("bob"));
}

TEST_F(SqliteStoreTest, TheFileIsTheOwnersAloneAndANewerSchemaIsRefused) {
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  store_.reset();
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &database), SQLITE_OK);
  // 99 is above kSchemaVersion, so Migrate must throw before it touches any table.
  sqlite3_exec(database, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(database);
  EXPECT_THROW(SqliteStore::Open(path_), StoreError);
  // Opening creates a missing file but not a missing directory.
  EXPECT_THROW(SqliteStore::Open(directory_ + "/missing/service.db"), StoreError);
}

TEST_F(SqliteStoreTest, TheLogStaysBoundedUnderWritesThatNeverPause) {
  // As a server runs: one connection writing, one checkpointing beside it.
  auto housekeeping = SqliteStore::Open(path_);
  std::atomic<bool> writing{true};
  std::thread checkpoints([&] {
    while (writing) {
      housekeeping->Checkpoint();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const Bytes payload(8192, 0xAB);
  const std::string log = path_ + "-wal";
  std::uintmax_t longest = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(store_->AddItem({ItemKind::kSalt, std::to_string(i), "", payload, 100}));
    longest = std::max(longest, std::filesystem::file_size(log));
  }
  writing = false;
  checkpoints.join();
  // 3000 writes of 8 KiB make some 36 MiB of log. The bound is 4 MiB and
  // what is written while a checkpoint of the other connection is under way
  // (the writer's own checkpoint does not wait for it; on a loaded machine
  // that has reached 4.6 MiB more), so the check leaves room for that and no
  // more.
  EXPECT_LT(longest, 16u << 20);
  EXPECT_TRUE(store_->FindItem(ItemKind::kSalt, "2999", 1)) << "nothing lost on the way";
}

TEST_F(SqliteStoreTest, AWriteNeverGoesToAReplacedFileAndAReadSoonStops) {
  ASSERT_TRUE(store_->AddItem({ItemKind::kSalt, "AA", "", {}, 100}));
  EXPECT_TRUE(store_->FindItem(ItemKind::kSalt, "AA", 1)) << "a read that checked the file";
  // Another file put in the store's place right after that check.
  std::filesystem::copy_file(path_, path_ + ".copy");
  std::filesystem::rename(path_ + ".copy", path_);
  EXPECT_THROW(store_->AddItem({ItemKind::kSalt, "BB", "", {}, 100}), StoreError)
      << "a write checks the file before it writes, however recent the last check";
  std::this_thread::sleep_for(SqliteStore::kReadTrustsAFileCheckFor);
  EXPECT_THROW(store_->FindItem(ItemKind::kSalt, "AA", 1), StoreError)
      << "a read checks again once the last check is old";
}

TEST_F(SqliteStoreTest, OnlyAnExistingStoreOpensUnlessOneIsToBeMade) {
  const std::string other = directory_ + "/other.db";
  EXPECT_THROW(SqliteStore::Open(other), StoreError);
  EXPECT_FALSE(std::filesystem::exists(other)) << "nothing made in its place";
  {
    std::ofstream(other) << "";  // an empty file where a store should be
  }
  EXPECT_THROW(SqliteStore::Open(other), StoreError) << "an empty file is not a store";
  EXPECT_TRUE(SqliteStore::Open(other, SqliteStore::Creation::kCreate));
  EXPECT_TRUE(SqliteStore::Open(other));
}

TEST_F(SqliteStoreTest, AStoreOfTheFirstSchemaGainsTheLoginFailuresAndKeepsItsUsers) {
  store_->PutUser({"ann", "verifier", 0, {}});
  store_.reset();
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &database), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(database, "DROP TABLE login_failures; PRAGMA user_version = 1", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);
  store_ = SqliteStore::Open(path_);
  EXPECT_EQ(store_->AddFailure("k", 10, 0).failures, 1);
  EXPECT_EQ(store_->FindUser("ann")->password_verifier, "verifier");
}

}  // namespace
}  // namespace ardo::service
