// The settings choose the store: PostgreSQL when they name a database, in
// any of the three forms (JSON file, key = value file, flag), else SQLite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "programs/ardo-service/settings.h"
#include "programs/ardo-service/store_choice.h"
#include "service/postgres/postgres_store.h"
#include "service/sqlite_store.h"
#include "tests/postgres/postgres_server.h"

namespace ardo::testing {
namespace {

using service_program::OpenStore;
using service_program::ReadSettings;
using service_program::Settings;
using service_program::StoreUse;

// Gives each test process a folder of its own, named by process id, so tests run in parallel do
// not overwrite each other's settings files. The folder is removed after every test.
class StoreChoice : public ::testing::Test {
 protected:
  StoreChoice()
      : folder_(std::filesystem::temp_directory_path() /
                ("ardo-choice-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~StoreChoice() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string folder_;
};

// The inside of a JSON object without its braces, so that each test can append "database" or
// "store" before closing it. It names neither, which leaves the choice of store to the test.
constexpr const char* kFiles =
    R"("ca_certificate": "ca.pem", "ca_key": "ca-key.pem", "rsa_keys": "keys", "at_rest_key": "k")";

// Passes the same connection string in three ways and expects the same setting and the same kind
// of store each time.
TEST_F(StoreChoice, ADatabaseInAnyFormChoosesPostgresAndNeedsNoStoreFile) {
  PostgresServer server;
  const std::string database = server.ConnectionString();
  const std::string json_file =
      Write("a.json", std::string("{") + kFiles + R"(, "database": ")" + database + "\"}");
  // The key = value form spells its keys with hyphens where the JSON form has underscores.
  const std::string config_file =
      Write("a.conf",
            "ca-certificate = ca.pem\nca-key = k\nrsa-keys = keys\nat-rest-key = k\n"
            "database = " +
                database + "\n");
  // Names no database, so in the third form only the flag can supply it.
  const std::string plain_file = Write("b.json", std::string("{") + kFiles + "}");
  const std::vector<std::vector<std::string>> forms = {
      {"--settings", json_file},
      {"--config", config_file},
      {"--settings", plain_file, "--database", database}};
  for (const auto& arguments : forms) {
    std::string error;
    const auto settings = ReadSettings(arguments, &error);
    ASSERT_TRUE(settings) << arguments[0] << ": " << error;
    EXPECT_EQ(settings->database, database);
    const auto store = OpenStore(*settings, StoreUse::kRequests);
    // OpenStore returns a general store; the cast yields null unless the object behind it is the
    // PostgreSQL one.
    EXPECT_NE(dynamic_cast<service::PostgresStore*>(store.get()), nullptr) << arguments[0];
  }
}

// The order of the three opens matters: the first must fail while no store file exists, the second
// creates it, and the third shows that an existing file opens without create_store.
TEST_F(StoreChoice, WithoutADatabaseTheStoreFileIsSqliteAndRequired) {
  std::string error;
  EXPECT_FALSE(
      ReadSettings({"--settings", Write("c.json", std::string("{") + kFiles + "}")}, &error));
  EXPECT_EQ(error, "missing setting store");
  const auto settings = ReadSettings(
      {"--settings", Write("d.json", std::string("{") + kFiles + R"(, "store": "s.db"})")}, &error);
  ASSERT_TRUE(settings) << error;
  EXPECT_THROW(OpenStore(*settings, StoreUse::kHousekeeping), service::StoreError)
      << "no store is made unless asked for";
  // A copy, so that `settings` still lacks the permission to create when it is used again at the
  // end.
  Settings creating = *settings;
  creating.create_store = true;
  EXPECT_NE(dynamic_cast<service::SqliteStore*>(OpenStore(creating, StoreUse::kHousekeeping).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<service::SqliteStore*>(OpenStore(*settings, StoreUse::kHousekeeping).get()),
      nullptr);
}

// A host that begins with a slash is a socket directory to PostgreSQL's client library, and no
// server listens in the test's folder. Reading the settings still succeeds; the failure comes when
// the store is opened.
TEST_F(StoreChoice, AnUnreachableDatabaseIsAStoreError) {
  std::string error;
  const auto settings =
      ReadSettings({"--settings", Write("e.json", std::string("{") + kFiles + "}"), "--database",
                    "host=" + folder_ + " dbname=none"},
                   &error);
  ASSERT_TRUE(settings) << error;
  EXPECT_THROW(OpenStore(*settings, StoreUse::kRequests), service::StoreError);
}

}  // namespace
}  // namespace ardo::testing
