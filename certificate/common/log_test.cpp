/*
 * Checks the log by writing lines through real Log objects and comparing the whole file
 * afterwards. The fixture gives each of its tests a new temporary directory, so a link, FIFO or
 * foreign file placed at the log path affects that test alone. The tests cover format and length
 * limits first, then the cases in which the line has to be dropped. As WriteLine reports nothing,
 * a refusal is seen only in what the file system holds after the call.
 */
#include "certificate/common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which holds the real
    // name afterwards. The log file itself is not created here; the first line written has to do
    // that.
    std::string pattern = (fs::temp_directory_path() / "ardo-log-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = directory_ / "ardocert.log";
  }
  void TearDown() override { fs::remove_all(directory_); }

  // A file that cannot be opened reads as empty text, the same as an empty file.
  static std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }

  fs::path directory_;
  fs::path path_;
};

TEST_F(LogTest, AppendsOneLinePerCallInOrder) {
  Log log(path_.string());
  log.WriteLine("Enter %s", "GetCSR");
  log.WriteLine("Certificate::%s-->%s error %d", "GetCSR", "makeCSR", -3);
  log.WriteLine("%s", "");
  EXPECT_EQ(Read(path_), "Enter GetCSR\nCertificate::GetCSR-->makeCSR error -3\n\n");

  // Existing content is kept by a new Log on the same file.
  Log(path_.string()).WriteLine("again");
  EXPECT_EQ(Read(path_), "Enter GetCSR\nCertificate::GetCSR-->makeCSR error -3\n\nagain\n");

  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // The mask keeps the permission and special bits and drops the file type.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(LogTest, CutsALongLineAt4095Characters) {
  Log log(path_.string());
  const std::string long_text(5000, 'x');
  log.WriteLine("%s", long_text.c_str());
  // Exactly 4095 characters must pass uncut, which pins the limit from below; the 5000 above pin
  // it from above.
  log.WriteLine("%s", std::string(4095, 'y').c_str());
  EXPECT_EQ(Read(path_), std::string(4095, 'x') + "\n" + std::string(4095, 'y') + "\n");
}

TEST_F(LogTest, EscapesControlCharactersSoOneCallIsOneLine) {
  Log log(path_.string());
  struct Case {
    const char* text;
    const char* logged;
  };
  const Case cases[] = {
      {"C=DE\nLeave IsCertExist = true", "C=DE\\nLeave IsCertExist = true"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[2J\x7f\x01", "\\x1B[2J\\x7F\\x01"},
      // A backslash is doubled, so text cannot pass for an escape.
      {"C=DE\\nO=x", "C=DE\\\\nO=x"},
      // Printable ASCII and UTF-8 stay as they are.
      {"CN=M\xc3\xbcller, O=A/B \"x\"", "CN=M\xc3\xbcller, O=A/B \"x\""},
  };
  std::string expected;
  for (const Case& c : cases) {
    log.WriteLine("SetSubject:%s", c.text);
    expected += std::string("SetSubject:") + c.logged + "\n";
  }
  EXPECT_EQ(Read(path_), expected);
}

TEST_F(LogTest, CutsAnEscapedLineAt4095CharactersBetweenEscapes) {
  Log log(path_.string());
  // 4094 characters, then escapes of two and four characters: neither fits.
  log.WriteLine("%s\n", std::string(4094, 'x').c_str());
  // 4092 + 4 is 4096, one more than the limit, so the escape is left out whole and the line ends
  // after 4092 characters.
  log.WriteLine("%s\x01", std::string(4092, 'y').c_str());
  // The 3000 line feeds pass the first cut but double when escaped: 2047 pairs make 4094
  // characters, and another pair would exceed 4095.
  log.WriteLine("%s", std::string(3000, '\n').c_str());
  EXPECT_EQ(
      Read(path_), std::string(4094, 'x') + "\n" + std::string(4092, 'y') + "\n" + [] {
        std::string escaped;
        for (int i = 0; i < 2047; ++i) escaped += "\\n";
        return escaped;
      }() + "\n");
}

TEST_F(LogTest, RecreatesADeletedFile) {
  Log log(path_.string());
  log.WriteLine("one");
  // Works because each call opens the path anew; a descriptor kept open would go on writing to the
  // deleted file.
  fs::remove(path_);
  log.WriteLine("two");
  EXPECT_EQ(Read(path_), "two\n");
}

TEST_F(LogTest, MissingDirectoryDropsTheLine) {
  const fs::path missing = directory_ / "missing" / "ardocert.log";
  Log log(missing.string());
  log.WriteLine("dropped");
  EXPECT_FALSE(fs::exists(directory_ / "missing"));
}

TEST_F(LogTest, NeverFollowsASymbolicLink) {
  const fs::path target = directory_ / "target";
  { std::ofstream(target) << "precious\n"; }
  fs::create_symlink(target, path_);
  Log log(path_.string());
  log.WriteLine("planted");
  EXPECT_EQ(Read(target), "precious\n");

  // A dangling link is not followed to create its target either.
  fs::remove(target);
  log.WriteLine("planted");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(LogTest, RefusesWhatIsNotOurOwnSingleFile) {
  const fs::path other = directory_ / "other";
  { std::ofstream(other) << "precious\n"; }
  // The second name raises the link count to 2, which is enough for a refusal although the file is
  // regular and our own.
  fs::create_hard_link(other, path_);
  Log(path_.string()).WriteLine("linked");
  EXPECT_EQ(Read(other), "precious\n");
  fs::remove(path_);

  // Opening a FIFO for writing normally waits for a reader; with O_NONBLOCK it fails at once when
  // there is none.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  Log(path_.string()).WriteLine("fifo");  // returns instead of waiting for a reader
  fs::remove(path_);

  fs::create_directory(path_);
  Log(path_.string()).WriteLine("directory");
  EXPECT_TRUE(fs::is_empty(path_));
}

TEST_F(LogTest, RefusesAFileOwnedByAnotherUser) {
  // Root may write to any user's file, so only the owner check can cause the refusal tested here.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  { std::ofstream(path_) << "theirs\n"; }
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  Log(path_.string()).WriteLine("mine");
  EXPECT_EQ(Read(path_), "theirs\n");
}

TEST(LogInstance, IsCreatedOnceAndKept) {
  Log* first = Log::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Log::GetInstance(), first);
}

}  // namespace
