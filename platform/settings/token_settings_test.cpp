#include "platform/settings/token_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/keychain/temporary_directory.h"

namespace ardo::settings {
namespace {

class TokenSettingsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content, mode_t mode = 0600) {
    std::string path = folder.path() + "/token.conf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  testing::TemporaryDirectory folder;
};

TEST_F(TokenSettingsTest, ReadsAModuleAndATokenByLabelOrSerial) {
  const auto by_label = ReadTokenSettingsFile(
      Write("# my card\n\n  module = /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so \n"
            "token-label=My bank card\r\n"));
  ASSERT_EQ(by_label.status, TokenSettingsStatus::kOk) << by_label.problem;
  EXPECT_EQ(by_label.settings.module_path, "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  EXPECT_EQ(by_label.settings.token_label, "My bank card");
  EXPECT_EQ(DescribeToken(by_label.settings),
            "token 'My bank card' (module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)");

  const auto by_serial =
      ReadTokenSettingsFile(Write("module=/usr/lib/softhsm/libsofthsm2.so\ntoken-serial=0a1b\n"));
  ASSERT_EQ(by_serial.status, TokenSettingsStatus::kOk) << by_serial.problem;
  EXPECT_EQ(by_serial.settings.token_serial, "0a1b");
  EXPECT_TRUE(by_serial.settings.token_label.empty());
}

TEST_F(TokenSettingsTest, NoFileMeansTheSoftwareStore) {
  EXPECT_EQ(ReadTokenSettingsFile(folder.path() + "/absent.conf").status,
            TokenSettingsStatus::kNone);
}

TEST_F(TokenSettingsTest, RefusesWhatCouldChangeTheModuleSpecificationOrIsUnclear) {
  const std::string module = "module=/usr/lib/softhsm/libsofthsm2.so\n";
  for (const std::string& content : std::initializer_list<std::string>{
           std::string("token-label=a\n"),                     // no module
           "module=libsofthsm2.so\ntoken-label=a\n",           // relative path
           module,                                             // no token
           module + "token-label=a\ntoken-serial=1\n",         // both choices
           module + "token-label=a\ntoken-label=b\n",          // twice
           module + "token-label=a' library='/tmp/evil.so\n",  // quote
           "module=/usr/lib/x\\'.so\ntoken-label=a\n",         // backslash
           module + "token-label=a\x01"
                    "b\n",  // control character
           module + "token-label=a\x7F"
                    "b\n",                                          // DEL
           module + "token-label=" + std::string(33, 'x') + "\n",   // over 32 bytes
           module + "token-serial=" + std::string(17, '1') + "\n",  // over 16 bytes
           module + "token-label=\n",                               // empty
           module + "token-label=a\npin=1234\n",                    // unknown setting
           module + "token-label a\n",                              // not name = value
       }) {
    const auto read = ReadTokenSettingsFile(Write(content));
    EXPECT_EQ(read.status, TokenSettingsStatus::kInvalid) << content;
    EXPECT_FALSE(read.problem.empty()) << content;
  }
}

TEST_F(TokenSettingsTest, RefusesAFileOthersMayWriteOrThatIsNoRegularFile) {
  const std::string content = "module=/usr/lib/softhsm/libsofthsm2.so\ntoken-label=a\n";
  EXPECT_EQ(ReadTokenSettingsFile(Write(content, 0620)).status, TokenSettingsStatus::kInvalid);
  EXPECT_EQ(ReadTokenSettingsFile(Write(content, 0602)).status, TokenSettingsStatus::kInvalid);
  EXPECT_EQ(ReadTokenSettingsFile(Write(content, 0644)).status, TokenSettingsStatus::kOk);
  const std::string link = folder.path() + "/link.conf";
  ASSERT_EQ(symlink((folder.path() + "/token.conf").c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadTokenSettingsFile(link).status, TokenSettingsStatus::kInvalid);
  EXPECT_EQ(ReadTokenSettingsFile(Write(content + "#" + std::string(5000, 'x') + "\n")).status,
            TokenSettingsStatus::kInvalid);
}

TEST_F(TokenSettingsTest, RefusesAFileOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string path = Write("module=/usr/lib/softhsm/libsofthsm2.so\ntoken-label=a\n");
  ASSERT_EQ(ReadTokenSettingsFile(path).status, TokenSettingsStatus::kOk);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // nobody
  const auto read = ReadTokenSettingsFile(path);
  EXPECT_EQ(read.status, TokenSettingsStatus::kInvalid);
  EXPECT_FALSE(read.problem.empty());
}

TEST_F(TokenSettingsTest, LivesInTheUsersConfigurationFolder) {
  const char* const saved_config = std::getenv("XDG_CONFIG_HOME");
  const std::string config = saved_config ? saved_config : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(TokenSettingsPath(), "/elsewhere/config/ardo/token.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(TokenSettingsPath(), "/home/someone/.config/ardo/token.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TokenSettingsPath(), "/home/someone/.config/ardo/token.conf");
  if (saved_config) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace ardo::settings
