#include "programs/ardo-browser/allow_list.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ardo::browser {
namespace {

constexpr size_t kMaxLineBytes = 2048;
constexpr uintmax_t kMaxFileBytes = 1 << 20;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Splits "scheme://authority<rest>"; rest starts at '/', '?', '#' or is empty.
struct Parts {
  Origin origin;
  std::string_view rest;
};

std::optional<Parts> Split(std::string_view text) {
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts parts;
  parts.origin.scheme = Lower(text.substr(0, colon));
  uint16_t default_port = 0;
  if (parts.origin.scheme == "http") {
    default_port = 80;
  } else if (parts.origin.scheme == "https") {
    default_port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view after = text.substr(colon + 3);
  size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port_text = tail.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.')) {
        return std::nullopt;
      }
    }
  } else {
    if (size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    for (char c : host) {
      if (!IsHostCharacter(c)) return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  parts.origin.host = Lower(host);
  parts.origin.port = default_port;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    parts.origin.port = static_cast<uint16_t>(value);
  }
  return parts;
}

}  // namespace

std::string Origin::ToString() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::string Lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<Origin> ParseOrigin(std::string_view text) {
  auto parts = Split(Trim(text));
  if (!parts) return std::nullopt;
  return parts->origin;
}

void AllowList::AddText(std::string_view text, std::string_view source,
                        std::vector<std::string>* problems) {
  size_t line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    auto report = [&](std::string_view what) {
      if (problems != nullptr) {
        problems->push_back(std::string(source) + ":" + std::to_string(line_number) + ": " +
                            std::string(what));
      }
    };
    if (line.size() > kMaxLineBytes) {
      report("line too long");
      continue;
    }
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto parts = Split(line);
    if (!parts) {
      report("not an http or https origin: " + std::string(line));
      continue;
    }
    if (!parts->rest.empty() && parts->rest != "/") {
      report("an origin has no path, query or fragment: " + std::string(line));
      continue;
    }
    Add(parts->origin);
  }
}

void AllowList::AddFile(const std::filesystem::path& path, std::vector<std::string>* problems) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileBytes) {
    if (problems != nullptr) problems->push_back(path.string() + ": unreadable or too large");
    return;
  }
  // Read no more than the bound even if the file grew since its size was taken.
  std::ifstream in(path, std::ios::binary);
  std::string content(kMaxFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  if (content.size() > kMaxFileBytes) {
    if (problems != nullptr) problems->push_back(path.string() + ": unreadable or too large");
    return;
  }
  AddText(content, path.string(), problems);
}

void AllowList::Add(Origin origin) {
  if (!Allows(origin)) origins_.push_back(std::move(origin));
}

bool AllowList::Allows(const Origin& origin) const {
  for (const auto& allowed : origins_) {
    if (allowed == origin) return true;
  }
  return false;
}

std::filesystem::path SystemAllowListPath() { return "/etc/ardo/allowed-origins"; }

std::optional<std::filesystem::path> UserAllowListPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "ardo" / "allowed-origins";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "ardo" / "allowed-origins";
  }
  return std::nullopt;
}

}  // namespace ardo::browser
