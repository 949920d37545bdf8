// Which pages may load the plug-ins: a list of origins (scheme, host, port).
// Read from a system-wide file and a per-user file, plus origins given on the
// command line; a page whose origin is not in the list gets no plug-in object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardo::browser {

struct Origin {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  uint16_t port = 0;   // the scheme's default port when the text has none

  // "scheme://host:port", the form the log and the settings files use.
  std::string ToString() const;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// ASCII letters lower-cased, everything else kept: schemes, host names and
// MIME types compare this way.
std::string Lower(std::string_view text);

// The origin of a page address or of an allow-list line. Only http and https
// have origins that can be allowed; every other address (file:, data:,
// about:blank) gives none. User information before '@' is ignored.
std::optional<Origin> ParseOrigin(std::string_view text);

class AllowList {
 public:
  // One origin a line; blank lines and lines starting with '#' are skipped,
  // a path or query after the origin is an error. Bad lines are reported in
  // *problems ("<source>:<line>: ...") and skipped.
  void AddText(std::string_view text, std::string_view source, std::vector<std::string>* problems);
  // A missing file is no error: it just adds nothing.
  void AddFile(const std::filesystem::path& path, std::vector<std::string>* problems);
  void Add(Origin origin);

  bool Allows(const Origin& origin) const;
  bool empty() const { return origins_.empty(); }
  const std::vector<Origin>& origins() const { return origins_; }

 private:
  std::vector<Origin> origins_;
};

// /etc/ardo/allowed-origins
std::filesystem::path SystemAllowListPath();
// $XDG_CONFIG_HOME/ardo/allowed-origins, or ~/.config/ardo/allowed-origins.
std::optional<std::filesystem::path> UserAllowListPath();

}  // namespace ardo::browser
