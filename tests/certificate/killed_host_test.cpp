// ardo-host killed (SIGKILL) at random points of ImportCert, GetCSR and
// DelCert, a hundred times over one store: the store always opens again and
// holds every certificate whose import had answered 1 and whose delete had
// not been asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/certificate/page_on_host.h"
#include "tests/keychain/temporary_directory.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

constexpr int kKills = 100;

TEST(KilledHost, TheStoreKeepsEveryCommittedCertificate) {
  const PageHome page_home("killed host password");
  const std::string& home = page_home.home;
  const std::string& password_file = page_home.password_file;
  const TemporaryDirectory& work = page_home.work;
  const std::uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::set<std::string> committed;  // imports that answered 1, not deleted since
  int next_serial = 1;
  for (int round = 0; round < kKills; ++round) {
    CertificatePage page(home, password_file);
    // Everything committed before is there, whatever the kills interrupted.
    for (const std::string& serial : committed) {
      ASSERT_EQ(page.Call("IsCertExist", {serial}), 1)
          << "lost " << serial << " by round " << round;
    }
    const std::string serial = std::to_string(next_serial++);
    const std::string certificate = IssueForPage(page, serial, work.path());
    ASSERT_FALSE(certificate.empty()) << round;

    json request;
    switch (random() % 3) {
      case 0:
        // Cut short, it may or may not have landed: not counted either way.
        request = {
            {"op", "call"}, {"element", "c"}, {"method", "ImportCert"}, {"args", {certificate}}};
        break;
      case 1:
        ASSERT_EQ(page.Call("ImportCert", {certificate}), 1);
        committed.insert(serial);
        request = {{"op", "call"}, {"element", "c"}, {"method", "GetCSR"}, {"args", json::array()}};
        break;
      default: {
        ASSERT_EQ(page.Call("ImportCert", {certificate}), 1);
        committed.insert(serial);
        auto victim = committed.begin();
        std::advance(victim, static_cast<long>(random() % committed.size()));
        request = {{"op", "call"}, {"element", "c"}, {"method", "DelCert"}, {"args", {*victim}}};
        committed.erase(victim);  // a delete cut short may or may not have happened
        break;
      }
    }
    page.host().Post(request);
    ::usleep(static_cast<useconds_t>(random() % 60000));
    page.host().Kill();
  }
  CertificatePage page(home, password_file);
  for (const std::string& serial : committed)
    EXPECT_EQ(page.Call("IsCertExist", {serial}), 1) << serial;
  // The store still makes requests after all the kills.
  EXPECT_FALSE(page.Call("GetCSR").get<std::string>().empty());
  EXPECT_EQ(page.Finish(), 0);
  int status = -1;
  const std::string listing = RunCommand(
      "certutil -L -d 'sql:" + home + "/Library/Keychains/Pelmar.Keychain' 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
}

}  // namespace
}  // namespace ardo::testing
