// The certificate plug-in through ardo-host on a store that cannot work as it
// should: a full disk, a read-only store, a file where the store's folder
// should be, damaged databases. Every call fails cleanly or does what it
// says, and nothing in the store is lost or altered by a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ardo_build_config.h"
#include "tests/certificate/page_on_host.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace ardo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string& kRootDirectory = kDevelopmentRootDirectory;

// A small tmpfs mounted for the test's life (needs root).
class Tmpfs {
 public:
  // The path must be an existing folder, which the mount hides until it is undone. A failed mount
  // is recorded rather than thrown, so a test can ask mounted() and skip while errno still holds
  // the reason.
  Tmpfs(const std::string& path, const char* size) : m_path(path) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // MNT_DETACH takes the mount out of the tree even if a process still has a file open on it. A
  // Tmpfs is a local of the test body, so this runs before the fixture's own members are
  // destroyed.
  ~Tmpfs() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  // Changes the flags of the existing mount, so the files on it stay. Going read-only is refused
  // by the kernel while a file is open for writing, so the page that wrote must be finished first.
  bool Remount(bool read_only) {
    return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0),
                   nullptr) == 0;
  }

 private:
  std::string m_path;
  bool m_mounted = false;
};

class StoreFaultsTest : public ::testing::Test {
 protected:
  std::string StoreDirectory() const { return m_page_home.StoreDirectory(); }

  std::string Issue(CertificatePage& page, const std::string& serial) {
    std::string certificate = IssueForPage(page, serial, m_work.path());
    EXPECT_FALSE(certificate.empty()) << serial;
    return certificate;
  }

  // In a host of its own: installs the certificate with serial installed and
  // makes the key pair for serial pending, whose certificate it returns
  // without installing it.
  std::string InstallOneAndKeepOnePending(const std::string& installed,
                                          const std::string& pending) {
    CertificatePage page(m_home, m_password_file);
    EXPECT_EQ(page.Call("ImportCert", {Issue(page, installed)}), 1);
    std::string certificate = Issue(page, pending);
    EXPECT_EQ(page.Finish(), 0);
    return certificate;
  }

  // Every regular file under the store and its bytes.
  std::map<std::string, std::string> Snapshot() const {
    // Keyed by path, so comparing two snapshots shows added, missing and changed files alike. A
    // store folder that cannot be opened gives an empty map.
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(StoreDirectory(), error)) {
      if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    }
    return files;
  }

  // What certutil lists in the store (nicknames and trust), or "" on failure.
  std::string CertutilList() const {
    // The sql: prefix makes certutil use the cert9.db and key4.db databases. The listing counts
    // only when the exit status is 0, since error text is captured too.
    int status = -1;
    const std::string listing =
        RunCommand("certutil -L -d 'sql:" + StoreDirectory() + "' 2>&1", &status);
    return status == 0 ? listing : "";
  }

  // Every page call that writes fails, and the reads report what is there.
  static void ExpectWritesFail(CertificatePage& page, const std::string& new_certificate) {
    // The failure values differ by call: an empty string for GetCSR, -1 for ImportCert. The
    // certificate passed in should be one the store does not hold yet, so that importing it needs
    // a write.
    EXPECT_EQ(page.Call("GetCSR"), "");
    EXPECT_EQ(page.Call("ImportCert", {new_certificate}), -1);
  }

  // Declared first because the three references below bind to its members.
  const PageHome m_page_home{"store faults password"};
  const TemporaryDirectory& m_work = m_page_home.work;
  const std::string& m_home = m_page_home.home;
  const std::string& m_password_file = m_page_home.password_file;
};

// Fills the file system of file to its last byte: large writes,
// then smaller, then single bytes until the disk refuses one.
bool FillToTheLastByte(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(64 * 1024, 'f');
  bool full = false;
  for (const std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
    for (;;) {
      const ssize_t written = ::write(fd, block.data(), size);
      if (written == static_cast<ssize_t>(size)) continue;
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != ENOSPC) {
        ::close(fd);
        return false;
      }
      if (size == 1 && written < 0) full = true;
      break;
    }
  }
  ::close(fd);
  return full;
}

#define ARDO_NEEDS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root"

TEST_F(StoreFaultsTest, AFullDiskFailsCleanlyAndLosesNothing) {
  ARDO_NEEDS_ROOT();
  Tmpfs disk(m_home, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  const std::string pending = InstallOneAndKeepOnePending("101", "102");
  ASSERT_TRUE(FillToTheLastByte(m_home + "/filler"));
  bool imported = false;
  {
    CertificatePage page(m_home, m_password_file);
    EXPECT_EQ(page.Call("GetCSR"), "") << "a new key pair cannot be stored";
    const int result = page.Call("ImportCert", {pending});
    EXPECT_TRUE(result == 1 || result == -1);
    imported = result == 1;
    EXPECT_EQ(page.Call("IsCertExist", {"101"}), 1);
    EXPECT_EQ(page.Call("FindCert", {"CN", "Ardo Development Root CA"}), "101");
    EXPECT_EQ(page.Call("CertSign", {"101", "cGF5"}).get<std::string>().size(), 184u);
    EXPECT_EQ(page.Finish(), 0);
  }
  fs::remove(m_home + "/filler");
  CertificatePage page(m_home, m_password_file);
  EXPECT_EQ(page.Call("IsCertExist", {"101"}), 1) << "an installed certificate was lost";
  EXPECT_EQ(page.Call("IsCertExist", {"102"}), imported ? 1 : -1)
      << "ImportCert's answer on the full disk was not what it did";
  EXPECT_EQ(page.Call("ImportCert", {pending}), 1);
  EXPECT_EQ(page.Call("IsCertExist", {"102"}), 1);
  EXPECT_EQ(page.Finish(), 0);
  EXPECT_NE(CertutilList(), "");
}

// On a disk full to its last byte every answer is what the store then
// holds, in the same process and in the next one.
TEST_F(StoreFaultsTest, OnADiskFullToTheLastByteEveryAnswerIsWhatTheStoreHolds) {
  ARDO_NEEDS_ROOT();
  Tmpfs disk(m_home, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  const std::string pending = InstallOneAndKeepOnePending("401", "402");
  ASSERT_TRUE(FillToTheLastByte(m_home + "/filler"));
  const auto holds = [](int answer) { return answer == 1 ? 1 : -1; };
  int deleted = 0;
  int imported = 0;
  {
    CertificatePage page(m_home, m_password_file);
    deleted = page.Call("DelCert", {"401"});
    EXPECT_EQ(page.Call("IsCertExist", {"401"}), -holds(deleted)) << "DelCert answered " << deleted;
    imported = page.Call("ImportCert", {pending});
    EXPECT_EQ(page.Call("IsCertExist", {"402"}), holds(imported))
        << "ImportCert answered " << imported;
    EXPECT_EQ(page.Call("GetCSR"), "") << "a new key pair cannot be stored";
    EXPECT_EQ(page.Finish(), 0);
  }
  fs::remove(m_home + "/filler");
  CertificatePage page(m_home, m_password_file);
  EXPECT_EQ(page.Call("IsCertExist", {"401"}), -holds(deleted))
      << "DelCert's answer on the full disk was not what it did";
  EXPECT_EQ(page.Call("CertSign", {"401", "cGF5"}).get<std::string>().size(),
            deleted == 1 ? 0u : 184u);
  EXPECT_EQ(page.Call("IsCertExist", {"402"}), holds(imported))
      << "ImportCert's answer on the full disk was not what it did";
  EXPECT_EQ(page.Finish(), 0);
}

TEST_F(StoreFaultsTest, AReadOnlyStoreFailsCleanlyAndIsNotAltered) {
  ARDO_NEEDS_ROOT();
  Tmpfs disk(m_home, "8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  const std::string pending = InstallOneAndKeepOnePending("201", "202");
  const auto before = Snapshot();
  ASSERT_TRUE(disk.Remount(true));
  {
    CertificatePage page(m_home, m_password_file);
    ExpectWritesFail(page, pending);
    // Reading may work or fail, but never reports what is not there.
    EXPECT_NE(page.Call("IsCertExist", {"202"}), 1);
    EXPECT_EQ(page.Finish(), 0);
  }
  ASSERT_TRUE(disk.Remount(false));
  EXPECT_EQ(Snapshot(), before);
  CertificatePage page(m_home, m_password_file);
  EXPECT_EQ(page.Call("IsCertExist", {"201"}), 1);
  EXPECT_EQ(page.Finish(), 0);
}

TEST_F(StoreFaultsTest, AFileWhereTheStoreShouldBeIsLeftAlone) {
  // Creates the parent only, leaving the store's own path free to become a plain file.
  fs::create_directories(fs::path(StoreDirectory()).parent_path());
  std::ofstream(StoreDirectory()) << "not a key store\n";
  CertificatePage page(m_home, m_password_file);
  EXPECT_EQ(page.Call("GetCSR"), "");
  // With GetCSR failing there is no request to issue from, so the root certificate serves as the
  // input.
  EXPECT_EQ(page.Call("ImportCert", {ReadFile(kRootDirectory + "/root_ca.pem")}), -1);
  EXPECT_EQ(page.Call("IsCertExist", {"1"}), -1);
  EXPECT_EQ(page.Call("FindCert", {"CN", "Ardo Development Root CA"}), "");
  EXPECT_EQ(page.Call("CertSign", {"1", "cGF5"}), "");
  EXPECT_EQ(page.Call("DelCert", {"1"}), -1);
  EXPECT_EQ(page.Finish(), 0);
  EXPECT_EQ(ReadFile(StoreDirectory()), "not a key store\n");
}

TEST_F(StoreFaultsTest, DamagedDatabasesFailCleanlyAndAreNotAltered) {
  const std::string pending = InstallOneAndKeepOnePending("301", "302");
  const std::string pristine = m_work.path() + "/pristine";
  fs::copy(StoreDirectory(), pristine, fs::copy_options::recursive);
  for (const char* damaged : {"cert9.db", "key4.db"}) {
    fs::remove_all(StoreDirectory());
    fs::copy(pristine, StoreDirectory(), fs::copy_options::recursive);
    // Garbage over everything after the database header's first page.
    const std::string path = StoreDirectory() + "/" + damaged;
    std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 2048u);
    for (std::size_t i = 1024; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const auto before = Snapshot();

    CertificatePage page(m_home, m_password_file);
    ExpectWritesFail(page, pending);
    EXPECT_NE(page.Call("IsCertExist", {"302"}), 1) << damaged;
    (void)page.Call("IsCertExist", {"301"});
    (void)page.Call("FindCert", {"CN", "Ardo Development Root CA"});
    (void)page.Call("CertSign", {"301", "cGF5"});
    EXPECT_EQ(page.Finish(), 0) << damaged;
    EXPECT_EQ(ReadFile(path), bytes) << damaged << " was altered";
    EXPECT_EQ(Snapshot().size(), before.size()) << damaged;
  }
}

}  // namespace
}  // namespace ardo::testing
