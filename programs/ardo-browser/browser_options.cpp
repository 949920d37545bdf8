#include "programs/ardo-browser/browser_options.h"

#include <charconv>

namespace ardo::browser {
namespace {

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  auto number = [](std::string_view part, int* out) {
    auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), *out);
    return error == std::errc() && ptr == part.data() + part.size() && *out >= 100 && *out <= 8192;
  };
  std::string_view view(text);
  return number(view.substr(0, x), width) && number(view.substr(x + 1), height);
}

}  // namespace

const char* BrowserUsage() {
  return "usage: ardo-browser [options] [URL]\n"
         "  --plugin-dir DIR        load the plug-in bundles from DIR\n"
         "  --allow-origin ORIGIN   let pages of ORIGIN (scheme://host[:port]) load the\n"
         "                          plug-ins, besides the allow-list files (development)\n"
         "  --window-size WxH       size of the window (default 1024x768)\n"
         "  --software-rendering    never use hardware acceleration (Xvfb, CI); the\n"
         "                          default where there is no /dev/dri\n"
         "  --version               print the version and the build's keys, and exit\n"
         "  --help                  print this text and exit\n";
}

std::optional<BrowserOptions> ParseBrowserOptions(const std::vector<std::string>& arguments,
                                                  std::string* error) {
  BrowserOptions options;
  bool have_url = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&](const char* option) -> const std::string* {
      if (i + 1 >= arguments.size()) {
        *error = std::string(option) + " needs a value";
        return nullptr;
      }
      return &arguments[++i];
    };
    if (argument == "--version") {
      options.show_version = true;
    } else if (argument == "--software-rendering") {
      options.software_rendering = true;
    } else if (argument == "--help" || argument == "-h") {
      options.show_help = true;
    } else if (argument == "--plugin-dir") {
      const std::string* dir = value("--plugin-dir");
      if (dir == nullptr) return std::nullopt;
      options.plugin_dir = *dir;
    } else if (argument == "--allow-origin") {
      const std::string* text = value("--allow-origin");
      if (text == nullptr) return std::nullopt;
      AllowList parsed;
      std::vector<std::string> problems;
      parsed.AddText(*text, "--allow-origin", &problems);
      if (!problems.empty() || parsed.origins().size() != 1) {
        *error = "--allow-origin needs one http or https origin, not '" + *text + "'";
        return std::nullopt;
      }
      options.allowed_origins.push_back(parsed.origins().front());
    } else if (argument == "--window-size") {
      const std::string* text = value("--window-size");
      if (text == nullptr) return std::nullopt;
      if (!ParseSize(*text, &options.width, &options.height)) {
        *error = "--window-size needs WIDTHxHEIGHT, not '" + *text + "'";
        return std::nullopt;
      }
    } else if (!argument.empty() && argument[0] == '-') {
      *error = "unknown option " + argument;
      return std::nullopt;
    } else if (have_url) {
      *error = "one URL only";
      return std::nullopt;
    } else {
      options.url = argument;
      have_url = true;
    }
  }
  return options;
}

}  // namespace ardo::browser
