// Eight ardo-host processes working on one store at once, each on
// certificates of its own: GetCSR, ImportCert, FindCert, IsCertExist,
// CertSign and DelCert mixed at random. No call reports success for work it
// did not do, nothing is lost or duplicated, and certutil lists exactly the
// certificates that should be there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/key_store.h"
#include "certificate/keychain/scripted_password_prompt.h"
#include "platform/nss/nss_key_store.h"
#include "tests/certificate/page_on_host.h"
#include "tests/keychain/temporary_directory.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

constexpr int kProcesses = 8;
constexpr int kOperationsInAll = 1000;

struct Outcome {
  std::map<std::string, bool> installed;       // serial: whether it should be in the store
  std::map<std::string, std::string> history;  // serial: the calls on it and their answers
  int failures = 0;                            // calls that failed although they could have worked
  std::vector<std::string> false_successes;
};

void Work(int process, const std::string& home, const std::string& password_file,
          const std::string& work_directory, std::uint32_t seed, Outcome* outcome) {
  std::mt19937 random(seed + static_cast<std::uint32_t>(process));
  CertificatePage page(home, password_file);
  std::vector<std::string> mine;  // serials issued to this process
  int next = 0;
  auto any_of_mine = [&]() -> std::string {
    return mine.empty() ? std::string("1") : mine[random() % mine.size()];
  };
  auto email_of = [&](const std::string& serial) { return "p" + serial + "@ardo.example"; };
  for (int done = 0; done < kOperationsInAll / kProcesses; ++done) {
    const unsigned choice = random() % 100;
    if (choice < 25 || mine.empty()) {
      const std::string serial = std::to_string(100000 * (process + 1) + next++);
      page.Call("SetSubject", {"CN=p, E=" + email_of(serial)});
      const std::string certificate = IssueForPage(page, serial, work_directory);
      if (certificate.empty()) {
        ++outcome->failures;  // GetCSR gave no request
        continue;
      }
      const int imported = page.Call("ImportCert", {certificate});
      outcome->history[serial] += " ImportCert=" + std::to_string(imported);
      mine.push_back(serial);
      if (imported == 1) {
        outcome->installed[serial] = true;
      } else {
        outcome->installed[serial] = false;
        ++outcome->failures;
      }
      continue;
    }
    const std::string serial = any_of_mine();
    const bool expected = outcome->installed[serial];
    if (choice < 45) {
      const int exists = page.Call("IsCertExist", {serial});
      if (exists == 1 && !expected) outcome->false_successes.push_back("IsCertExist " + serial);
      if (exists != 1 && expected) ++outcome->failures;
    } else if (choice < 65) {
      const std::string found = page.Call("FindCert", {"E", email_of(serial)});
      if (!found.empty() && (!expected || found != serial)) {
        outcome->false_successes.push_back("FindCert " + serial + " gave " + found);
      }
      if (found.empty() && expected) ++outcome->failures;
    } else if (choice < 85) {
      const std::string signature = page.Call("CertSign", {serial, "cGF5"});
      if (!signature.empty() && (!expected || signature.size() != 184)) {
        outcome->false_successes.push_back("CertSign " + serial);
      }
      if (signature.empty() && expected) ++outcome->failures;
    } else {
      const int deleted = page.Call("DelCert", {serial});
      outcome->history[serial] += " DelCert=" + std::to_string(deleted);
      if (deleted == 1) {
        if (!expected) outcome->false_successes.push_back("DelCert " + serial);
        outcome->installed[serial] = false;
        if (page.Call("IsCertExist", {serial}) == 1) {
          outcome->false_successes.push_back("DelCert " + serial + " left it installed");
        }
      } else if (expected) {
        ++outcome->failures;
      }
    }
  }
  EXPECT_EQ(page.Finish(), 0);
}

TEST(ManyProcesses, EightHostsShareOneStoreWithoutFalseSuccessOrLoss) {
  const PageHome page_home("many processes password");
  const std::string& home = page_home.home;
  const std::string& password_file = page_home.password_file;
  const TemporaryDirectory& work = page_home.work;
  {
    // The store exists before the rush (its creation at once is tested
    // with the key store).
    CertificatePage first(home, password_file);
    ASSERT_EQ(first.Call("ImportCert", {ReadFile(kDevelopmentRootDirectory + "/root_ca.pem")}), 1);
    EXPECT_EQ(first.Finish(), 0);
  }
  const std::uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<Outcome> outcomes(kProcesses);
  std::vector<std::thread> threads;
  for (int process = 0; process < kProcesses; ++process) {
    threads.emplace_back(Work, process, home, password_file, work.path(), seed, &outcomes[process]);
  }
  for (std::thread& thread : threads) thread.join();

  int failures = 0;
  std::size_t expected_installed = 0;
  CertificatePage check(home, password_file);
  for (const Outcome& outcome : outcomes) {
    failures += outcome.failures;
    for (const std::string& false_success : outcome.false_successes) {
      ADD_FAILURE() << "reported success for work not done: " << false_success;
    }
    for (const auto& [serial, installed] : outcome.installed) {
      EXPECT_EQ(check.Call("IsCertExist", {serial}), installed ? 1 : -1) << serial;
      if (installed) ++expected_installed;
    }
  }
  EXPECT_EQ(check.Finish(), 0);
  // Failures under contention are reported, not hidden: each one must have
  // changed nothing, which the checks above confirm.
  RecordProperty("failed_calls", failures);
  std::printf("calls that failed under contention: %d\n", failures);

  // Every certificate in the store, by serial number, read with the store's
  // own layer: the root and each installed certificate exactly once.
  keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
  auto store = keychain::OpenKeyStore(
      home + "/Library/Keychains/Pelmar.Keychain",
      std::make_shared<keychain::ScriptedPasswordPrompt>("many processes password"));
  ASSERT_TRUE(store.ok());
  std::map<std::string, int> stored;
  int roots = 0;
  const auto certificates = store.value->CopyItems(keychain::ItemClass::kCertificate);
  ASSERT_TRUE(certificates.ok());
  for (const auto& item : certificates.value) {
    auto* certificate = dynamic_cast<keychain::KeyStoreCertificate*>(item.get());
    ASSERT_NE(certificate, nullptr);
    std::array<unsigned char, 64> bytes{};
    int length = static_cast<int>(bytes.size());
    ASSERT_EQ(getCertificateProperity(certificate, &CSSMOID_SerialNumber, bytes.data(), &length),
              0);
    if (length > 8) {  // the root's 20-byte serial number
      ++roots;
      continue;
    }
    std::uint64_t value = 0;
    for (int i = std::min(length, 8) - 1; i >= 0; --i)
      value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    ++stored[std::to_string(value)];
  }
  std::map<std::string, int> wanted;
  std::map<std::string, std::string> history;
  for (const Outcome& outcome : outcomes) {
    for (const auto& [serial, installed] : outcome.installed) {
      if (installed) wanted[serial] = 1;
    }
    history.insert(outcome.history.begin(), outcome.history.end());
  }
  EXPECT_EQ(roots, 1);
  for (const auto& [serial, count] : stored) {
    EXPECT_EQ(count, wanted.count(serial) ? 1 : 0) << "serial " << serial << ":" << history[serial];
  }
  for (const auto& [serial, count] : wanted) {
    EXPECT_EQ(stored.count(serial), 1u) << "lost " << serial << ":" << history[serial];
  }
  store.value.reset();

  // certutil, the store's own tool, sees the same: a header of four lines,
  // the root, then one line per user certificate.
  int status = -1;
  const std::string listing = RunCommand(
      "certutil -L -d 'sql:" + home + "/Library/Keychains/Pelmar.Keychain' 2>&1", &status);
  ASSERT_EQ(status, 0) << listing;
  std::size_t lines = 0;
  for (char c : listing) lines += c == '\n';
  EXPECT_EQ(lines, 4 + 1 + expected_installed) << listing;
}

}  // namespace
}  // namespace ardo::testing
