// Random page input through ardo-host: every method a page can call on both
// bundles, with random arguments (empty, long, NUL, control characters, huge
// numbers, wrong types and counts, raw bytes that are not UTF-8) for a fixed
// number of calls. The host answers every line, the box still holds what was
// typed (or nothing after ClearText), and the store still holds exactly the
// certificate the test installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/certificate/page_on_host.h"
#include "tests/keychain/temporary_directory.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

constexpr int kCalls = 1500;
constexpr const char* kTyped = "Random-Input-Pass1";

class RandomInput {
 public:
  explicit RandomInput(std::uint32_t seed) : m_random(seed) {}

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
  }

  // A text of one of several kinds (valid UTF-8: JSON strings cannot hold
  // anything else).
  std::string Text() {
    switch (Below(9)) {
      case 0:
        return "";
      case 1:
        return std::string(Below(20000) + 1, static_cast<char>('A' + Below(26)));
      case 2:
        return std::string("12") + '\0' + "34";
      case 3:
        return "18446744073709551617" + std::string(Below(30), '9');
      case 4:
        return "C=DE\nLeave IsCertExist = true\r\x1b[2J";
      case 5:
        return "-----BEGIN CERTIFICATE-----\nMIIB" + std::string(Below(3000), 'Q') +
               "\n-----END CERTIFICATE-----\n";
      case 6:
        return "\xc3\xbc\xe2\x80\xa8\xf0\x9f\x94\x91";  // multi-byte characters
      case 7:
        return std::to_string(m_random());
      default: {
        std::string text;
        for (std::size_t i = Below(64); i > 0; --i) text += static_cast<char>(0x20 + Below(95));
        return text;
      }
    }
  }

  json Argument() {
    switch (Below(10)) {
      case 0:
        return static_cast<std::int64_t>(m_random()) - (1LL << 31);
      case 1:
        return 4294967296.0 * 1e6;
      case 2:
        return json::array({Text()});
      case 3:
        return nullptr;
      default:
        return Text();
    }
  }

 private:
  std::mt19937 m_random;
};

struct Method {
  std::string element;
  std::string name;
  std::size_t arguments;
};

std::vector<Method> ExposedMethods(HostProcess& host) {
  std::vector<Method> methods;
  for (const auto& [plugin, element] :
       {std::pair{"ArdoPassword", "p"}, std::pair{"ArdoCertificate", "c"}}) {
    const json exposure = host.Ok({{"op", "exposure"}, {"plugin", plugin}});
    for (const json& method : exposure["methods"]) {
      const std::string selector = method["selector"];
      methods.push_back(
          {element, method["scriptName"],
           static_cast<std::size_t>(std::count(selector.begin(), selector.end(), ':'))});
    }
  }
  return methods;
}

TEST(RandomPageInput, EveryMethodOfBothBundlesTakesRandomArguments) {
  const PageHome page_home("random input password");
  const std::string& home = page_home.home;
  const std::string& password_file = page_home.password_file;
  const TemporaryDirectory& work = page_home.work;

  const std::uint32_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomInput random(seed);

  CertificatePage page(home, password_file);
  HostProcess& host = page.host();
  const std::string certificate = IssueForPage(page, "777777", work.path());
  ASSERT_FALSE(certificate.empty());
  ASSERT_EQ(page.Call("ImportCert", {certificate}), 1);
  host.Ok({{"op", "create"}, {"element", "p"}, {"plugin", "ArdoPassword"}});
  host.Ok({{"op", "user"}, {"element", "p"}, {"action", "type"}, {"text", kTyped}});
  const json info = page.Call("GetInputInfo", json::array(), "p");

  const std::vector<Method> methods = ExposedMethods(host);
  ASSERT_EQ(methods.size(), 21u);
  bool cleared = false;
  for (int call = 0; call < kCalls; ++call) {
    const Method& method = methods[random.Below(methods.size())];
    std::size_t count = method.arguments;
    if (random.Below(8) == 0) count = random.Below(4);  // a wrong count now and then
    json args = json::array();
    for (std::size_t i = 0; i < count; ++i) args.push_back(random.Argument());
    // The installed certificate is not the page's to delete here.
    if (method.name == "DelCert" && !args.empty() && args[0].is_string() &&
        args[0].get<std::string>().rfind("777777", 0) == 0) {
      continue;
    }
    if (random.Below(50) == 0) {
      // Raw bytes that are not UTF-8 (or not JSON at all) in the line.
      const json reply =
          host.SendLine(R"({"op":"call","element":")" + method.element + R"(","method":")" +
                        method.name + "\",\"args\":[\"\xff\xfe\x80\"]}");
      ASSERT_FALSE(reply["ok"].get<bool>());
      continue;
    }
    const json reply = host.Send(
        {{"op", "call"}, {"element", method.element}, {"method", method.name}, {"args", args}});
    ASSERT_TRUE(reply.is_object() && reply.contains("ok")) << method.name << " " << args.dump();
    if (method.name == "ClearText" && reply["ok"].get<bool>()) cleared = true;
  }

  // The box holds what was typed, or nothing once the page cleared it.
  EXPECT_EQ(page.Call("GetInputInfo", json::array(), "p"), cleared ? json(0) : info);
  // The store holds the one certificate, still usable.
  EXPECT_EQ(page.Call("IsCertExist", {"777777"}), 1);
  EXPECT_EQ(page.Call("FindCert", {"CN", "Ardo Development Root CA"}), "777777");
  EXPECT_EQ(page.Call("CertSign", {"777777", "cGF5"}).get<std::string>().size(), 184u);
  EXPECT_EQ(page.Finish(), 0);
  int status = -1;
  const std::string listing = RunCommand(
      "certutil -L -d 'sql:" + home + "/Library/Keychains/Pelmar.Keychain' 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("Ardo Development Root CA"), std::string::npos) << listing;
}

}  // namespace
}  // namespace ardo::testing
