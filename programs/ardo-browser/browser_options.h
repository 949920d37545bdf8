// The command line of ardo-browser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "programs/ardo-browser/allow_list.h"

namespace ardo::browser {

struct BrowserOptions {
  std::string url = "about:blank";
  std::optional<std::string> plugin_dir;  // --plugin-dir DIR
  std::vector<Origin> allowed_origins;    // --allow-origin ORIGIN (repeatable)
  int width = 1024;                       // --window-size WxH
  int height = 768;
  bool software_rendering = false;  // --software-rendering
  bool show_version = false;        // --version
  bool show_help = false;           // --help
};

// nullopt and a reason in *error for a command line it cannot use.
std::optional<BrowserOptions> ParseBrowserOptions(const std::vector<std::string>& arguments,
                                                  std::string* error);

const char* BrowserUsage();

}  // namespace ardo::browser
