#include "programs/ardo-browser/allow_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ardo::browser {
namespace {

TEST(ParseOrigin, NormalisesSchemeHostAndDefaultPort) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: no origin
  } cases[] = {
      {"https://Pay.Example.COM/login?x=1", "https://pay.example.com:443"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"HTTP://bank.example", "http://bank.example:80"},
      {"https://user:pw@bank.example:8443#top", "https://bank.example:8443"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"https://bank.example:0", nullptr},
      {"https://bank.example:65536", nullptr},
      {"https://bank.example:80x", nullptr},
      {"https://bank example/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"about:blank", nullptr},
      {"data:text/html,<embed>", nullptr},
      {"https://", nullptr},
      {"bank.example", nullptr},
      // The host is what follows the last '@' of the authority.
      {"https://bank.example:0443@evil.example/", "https://evil.example:443"},
      {"https://bank.example/@evil.example", "https://bank.example:443"},
      {"https://bank.example.:443/", "https://bank.example.:443"},  // not bank.example
      {"blob:https://bank.example/0b1c", nullptr},
      {"https://xn--bnk-sna.example/", "https://xn--bnk-sna.example:443"},
      {"https://b\xC3\xA4nk.example/", nullptr},  // a host in Unicode: use its xn-- form
  };
  for (const auto& c : cases) {
    auto origin = ParseOrigin(c.text);
    if (c.origin == nullptr) {
      EXPECT_FALSE(origin.has_value()) << c.text;
    } else {
      ASSERT_TRUE(origin.has_value()) << c.text;
      EXPECT_EQ(origin->ToString(), c.origin) << c.text;
    }
  }
}

TEST(AllowList, MatchesSchemeHostAndPortExactly) {
  AllowList list;
  std::vector<std::string> problems;
  list.AddText("# payment site\nhttps://pay.example.com\n\n  http://127.0.0.1:8080  \n", "test",
               &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(list.Allows(*ParseOrigin("https://pay.example.com/checkout")));
  EXPECT_TRUE(list.Allows(*ParseOrigin("https://pay.example.com:443/")));
  EXPECT_TRUE(list.Allows(*ParseOrigin("http://127.0.0.1:8080/demo/")));
  EXPECT_FALSE(list.Allows(*ParseOrigin("http://pay.example.com/")));        // scheme
  EXPECT_FALSE(list.Allows(*ParseOrigin("https://pay.example.com:8443/")));  // port
  EXPECT_FALSE(list.Allows(*ParseOrigin("https://evil.pay.example.com/")));  // host
  EXPECT_FALSE(list.Allows(*ParseOrigin("http://127.0.0.1:8081/")));
  EXPECT_FALSE(list.Allows(*ParseOrigin("https://pay.example.com.:443/")));
  EXPECT_FALSE(list.Allows(*ParseOrigin("https://pay.example.com@evil.example/")));
}

TEST(AllowList, ReportsBadLinesAndKeepsTheGoodOnes) {
  AllowList list;
  std::vector<std::string> problems;
  list.AddText("https://a.example/path\nftp://b.example\nhttps://c.example\n" +
                   std::string(3000, 'x') + "\n",
               "allowed-origins", &problems);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].rfind("allowed-origins:1: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("allowed-origins:2: ", 0), 0u) << problems[1];
  EXPECT_EQ(problems[2], "allowed-origins:4: line too long");
  ASSERT_EQ(list.origins().size(), 1u);
  EXPECT_EQ(list.origins()[0].ToString(), "https://c.example:443");
}

TEST(AllowList, ReadsFilesAndIgnoresAMissingOne) {
  auto dir = std::filesystem::temp_directory_path() / ("ardo-allow-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "allowed-origins") << "https://shop.example:8443\n";
  AllowList list;
  std::vector<std::string> problems;
  list.AddFile(dir / "missing", &problems);
  list.AddFile(dir / "allowed-origins", &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(list.Allows(*ParseOrigin("https://shop.example:8443/")));
  std::filesystem::remove_all(dir);
}

TEST(AllowList, UserFileFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  std::string saved_value = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", "/tmp/ardo-config", 1);
  EXPECT_EQ(UserAllowListPath(), std::filesystem::path("/tmp/ardo-config/ardo/allowed-origins"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ASSERT_TRUE(UserAllowListPath().has_value());
  EXPECT_NE(UserAllowListPath()->string().rfind("relative", 0), 0u);
  if (saved != nullptr) {
    setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace ardo::browser
