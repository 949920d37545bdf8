// Settings: the file's relative paths are its folder's, flags win over the
// file, and every mistake is named instead of being guessed around.
#include "programs/ardo-service/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace ardo::service_program {
namespace {

// Gives each test a fresh folder of its own, so that the expected absolute paths can be built from
// folder_.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ardo-settings-test-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The counter gives each file its own name, so one test can write many. The name ends in .json
  // even for "key = value" text: the flag chooses the format, not the extension.
  std::string Write(const std::string& text) {
    std::string path = folder_ + "/settings-" + std::to_string(++files_) + ".json";
    std::ofstream(path) << text;
    return path;
  }
  std::string folder_;
  int files_ = 0;
};

// Holds the five required settings, with one absolute path among relative ones, and a port and a
// policy for the flags to override.
constexpr const char* kComplete =
    R"({"store": "s.db", "ca_certificate": "/abs/ca.pem", "ca_key": "k/ca-key.pem",
        "rsa_keys": "keys", "at_rest_key": "at-rest.key", "machine_policy": "refuse",
        "port": 9000, "salt_lifetime_s": 30})";

// The port flag stands before --settings and the policy flag after it, so both orders are covered.
// The address is in neither place and must keep its default.
TEST_F(SettingsTest, FilePathsAreTheFilesFolderAndFlagsWin) {
  std::string error;
  const auto settings = ReadSettings(
      {"--port", "0", "--settings", Write(kComplete), "--machine-policy", "allow"}, &error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->store_path, folder_ + "/s.db");
  EXPECT_EQ(settings->ca_certificate_file, "/abs/ca.pem");
  EXPECT_EQ(settings->ca_key_file, folder_ + "/k/ca-key.pem");
  EXPECT_EQ(settings->port, 0) << "a flag before --settings still wins";
  EXPECT_EQ(settings->login.machine_policy, service::MachinePolicy::kAllow);
  EXPECT_EQ(settings->login.salt_lifetime_s, 30);
  EXPECT_EQ(settings->listen_address, "127.0.0.1");
}

TEST_F(SettingsTest, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // Ranges are checked before missing settings, so each range case fails on its number. The case
  // with only a store stops at ca_certificate, the next required name in the list's order.
  const Case cases[] = {
      {{"--settings", folder_ + "/missing.json"}, "cannot read the settings file"},
      {{"--settings", Write("[]")}, "not a JSON object"},
      {{"--settings", Write(R"({"prot": 1})")}, "unknown setting \"prot\""},
      {{"--settings", Write(R"({"port": "80"})")}, "wrong type"},
      {{"--settings", Write(R"({"machine_policy": "maybe"})")}, "allow, flag or refuse"},
      {{"--settings", Write(R"({"store": "s.db"})")}, "missing setting ca_certificate"},
      {{"--settings", Write(kComplete), "--port", "70000"}, "0 to 65535"},
      {{"--settings", Write(kComplete), "--port", "x"}, "not a number"},
      {{"--settings", Write(kComplete), "--port"}, "missing value"},
      {{"--settings", Write(kComplete), "--verbose", "1"}, "unknown flag --verbose"},
      {{"--settings", Write(R"({"store": "s", "ca_certificate": "c", "ca_key": "k",
           "rsa_keys": "r", "at_rest_key": "a", "threads": 0})")},
       "threads is 1 to 256"},
      {{"--settings", Write(R"({"store": "s", "ca_certificate": "c", "ca_key": "k",
           "rsa_keys": "r", "at_rest_key": "a", "scrypt_n": 1000})")},
       "scrypt_n is a power of two"},
  };
  // The expected text is only a part of the message, as some messages go on with a path that
  // differs from run to run.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadSettings(c.arguments, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace ardo::service_program

namespace ardo::service_program {
namespace {

// Covers the comment at a line's end, dashes in keys, a port taken from listen and the renamed
// policy key. The relative rsa-keys path must land in the file's folder, as it does with JSON.
TEST_F(SettingsTest, KeyValueFilesAsThePackageShipsThem) {
  std::string error;
  const auto settings = ReadSettings(
      {"--config",
       Write("# comment\n\nlisten = 127.0.0.1:9443\nstore = /var/lib/s.db  # here\n"
             "ca-certificate = ca.pem\nca-key = ca.key\nrsa-keys = keys.pem\n"
             "at-rest-key = at-rest.key\nnew-machine-policy = refuse\nsalt-lifetime-s = 60\n")},
      &error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->listen_address, "127.0.0.1");
  EXPECT_EQ(settings->port, 9443);
  EXPECT_EQ(settings->store_path, "/var/lib/s.db");
  EXPECT_EQ(settings->rsa_keys, folder_ + "/keys.pem");
  EXPECT_EQ(settings->login.machine_policy, service::MachinePolicy::kRefuse);
  EXPECT_EQ(settings->login.salt_lifetime_s, 60);
  // In turn: a port that is not digits, a line without "=", a sign where only digits may stand,
  // and a key that only ApplyJson finds to be unknown.
  for (const char* bad :
       {"listen = 127.0.0.1:x\n", "no equals sign\n", "port = -1\n", "colour = red\n"}) {
    EXPECT_FALSE(ReadSettings({"--config", Write(bad)}, &error)) << bad;
  }
}

}  // namespace
}  // namespace ardo::service_program
