// The certificate plug-in's own methods and properties, through the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/host/host_process.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

TEST(CertificatePage, PropertiesSettersAndBase64) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "cert"}, {"plugin", "ArdoCertificate"}});
  // Goes through Ok, so an error reply fails the test. Braces around a single string make a
  // one-element argument array.
  auto call = [&](const std::string& method, json args) {
    return host.Ok({{"op", "call"}, {"element", "cert"}, {"method", method}, {"args", args}});
  };
  EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "cert"}, {"property", "Version"}}), 1203);
  // One byte less than the buffer is offered, so the last zero stays even if a long name is cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "cert"}, {"property", "HostName"}}), name);
  EXPECT_FALSE(
      host.Send({{"op", "get"}, {"element", "cert"}, {"property", "m_szChallengePassword"}})["ok"]);

  EXPECT_EQ(call("SetSubject", {"CN=someone"}), 1);
  EXPECT_EQ(call("SetChallenge", {"name", "secret"}), 1);
  // The input is cut: 5460 characters are 1365 groups, so 4095 of the 5000 bytes. All of them
  // would give 6668.
  EXPECT_EQ(call("Base64Encode", {std::string(5000, 'q')}).get<std::string>().size(), 5460u);
  EXPECT_EQ(call("Base64Decode", {"YQBi"}), "a");
  // Three characters are not a whole group of four, so nothing is decoded.
  EXPECT_EQ(call("Base64Decode", {"YQ="}), "");
  // Uses Send because resultHex stands beside the result, which is all that Ok returns.
  json bytes = host.Send(
      {{"op", "call"}, {"element", "cert"}, {"method", "Base64Decode"}, {"args", {"/w=="}}});
  EXPECT_EQ(bytes["resultHex"], "FF") << "bytes that are not UTF-8 come with their exact value";
}

}  // namespace
}  // namespace ardo::testing
