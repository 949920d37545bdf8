/*
 * Checks ParseBrowserOptions from both sides: one full command line whose every field is read
 * back, and a list of command lines that must each give no options and a non-empty error.
 */
#include "programs/ardo-browser/browser_options.h"

#include <gtest/gtest.h>

namespace ardo::browser {
namespace {

TEST(BrowserOptions, ReadsEveryOption) {
  std::string error;
  auto options = ParseBrowserOptions(
      {"--plugin-dir", "/opt/plugins", "--allow-origin", "http://127.0.0.1:8000", "--allow-origin",
       "https://pay.example", "--window-size", "800x600", "--software-rendering",
       "http://127.0.0.1:8000/demo/"},
      &error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->plugin_dir, "/opt/plugins");
  ASSERT_EQ(options->allowed_origins.size(), 2u);
  // The address was given without a port; the parsed origin carries 443, the https default.
  EXPECT_EQ(options->allowed_origins[1].ToString(), "https://pay.example:443");
  EXPECT_EQ(options->width, 800);
  EXPECT_EQ(options->height, 600);
  EXPECT_TRUE(options->software_rendering);
  EXPECT_EQ(options->url, "http://127.0.0.1:8000/demo/");
}

TEST(BrowserOptions, RefusesWhatItCannotUse) {
  // Each entry is a whole command line with one fault. "800" has no height, "10x10" has the right
  // form but is still refused, and the last entry gives two addresses.
  for (auto arguments :
       std::vector<std::vector<std::string>>{{"--plugin-dir"},
                                             {"--allow-origin", "https://pay.example/path"},
                                             {"--allow-origin", "file:///tmp"},
                                             {"--window-size", "800"},
                                             {"--window-size", "10x10"},
                                             {"--frobnicate"},
                                             {"http://a.example", "http://b.example"}}) {
    std::string error;
    EXPECT_FALSE(ParseBrowserOptions(arguments, &error).has_value()) << arguments[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace ardo::browser
