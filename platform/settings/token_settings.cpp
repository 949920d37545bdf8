/*
 * Reads the user's choice of a PKCS #11 token for the certificate keys from token.conf and puts
 * that choice into words. The path comes from the environment; the file is then opened, checked,
 * read whole and parsed line by line into a TokenSettings. A missing file means the software
 * store, while a file that exists but cannot be used gives kInvalid with the reason, so that
 * callers can tell the two apart. Nothing is cached: each call reads the file again.
 */
#include "platform/settings/token_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ardo::settings {
namespace {

constexpr std::size_t kMaxFileBytes = 4096;
// PKCS #11 gives a token's label 32 bytes and its serial number 16.
constexpr std::size_t kMaxLabelBytes = 32;
constexpr std::size_t kMaxSerialBytes = 16;

bool IsAbsoluteFolder(const char* value) { return value != nullptr && value[0] == '/'; }

// A carriage return is dropped at the end only, so that a value in a file with CRLF line ends does
// not keep one.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Starts from a new result, so values parsed before the problem was found are not handed out with
// it.
TokenSettingsResult Invalid(const std::string& file, std::string problem) {
  TokenSettingsResult result;
  result.status = TokenSettingsStatus::kInvalid;
  result.file = file;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

// Accepts text that can stand inside a quoted value of an NSS module specification. The length is
// counted in bytes.
bool IsQuotableSpecificationText(std::string_view text, std::size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61, fall below 0x20 and be refused
    // as a control character.
    const auto byte = static_cast<unsigned char>(c);
    return c == '\'' || c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
}

// A variable that is unset, empty or relative is passed over. With neither usable the path is
// empty, which ReadTokenSettings treats as no setting.
std::string TokenSettingsPath() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); IsAbsoluteFolder(config)) {
    return std::string(config) + "/ardo/token.conf";
  }
  if (const char* home = std::getenv("HOME"); IsAbsoluteFolder(home)) {
    return std::string(home) + "/.config/ardo/token.conf";
  }
  return {};
}

TokenSettingsResult ReadTokenSettings() {
  const std::string path = TokenSettingsPath();
  if (path.empty()) return {};
  return ReadTokenSettingsFile(path);
}

TokenSettingsResult ReadTokenSettingsFile(const std::string& path) {
  TokenSettingsResult result;
  result.file = path;
  // O_NOFOLLOW makes a symbolic link in the last place an error, and O_NONBLOCK keeps the open
  // from hanging on a FIFO, which the check for a regular file then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Only these two errors mean that there is no file. Others, such as a denied permission, are
    // reported, so that a setting which exists is not silently passed over.
    if (errno == ENOENT || errno == ENOTDIR) return result;  // no setting: the software store
    return Invalid(path, std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat status {};
  std::string content;
  bool read_failed = false;
  // Checks the open descriptor rather than the path, so the file examined is the one that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
      static_cast<std::size_t>(status.st_size) <= kMaxFileBytes) {
    // One byte more than the limit: a file that grew after fstat can fill all 4097 bytes and is
    // then refused below instead of being parsed cut short.
    std::array<char, kMaxFileBytes + 1> buffer{};
    std::size_t used = 0;
    for (;;) {
      const ssize_t count = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) read_failed = true;
      if (count <= 0) break;
      used += static_cast<std::size_t>(count);
      if (used == buffer.size()) break;
    }
    content.assign(buffer.data(), used);
  } else {
    ::close(fd);
    return Invalid(path,
                   "must be a regular file of at most 4096 bytes that only its owner, the user, "
                   "may write");
  }
  ::close(fd);
  if (read_failed || content.size() > kMaxFileBytes) return Invalid(path, "cannot be read");

  TokenSettings& settings = result.settings;
  std::size_t line_number = 0;
  // The <= allows a last pass at the very end. "a=b\n" has size 4: the first pass sets start to 4,
  // the second sees an empty line and sets it to 5, which ends the loop.
  for (std::size_t start = 0; start <= content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line = Trimmed(std::string_view(content).substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    // The first equals sign splits the line, so a value may contain more of them. A # starts a
    // comment only at the beginning of a line.
    const auto equals = line.find('=');
    const std::string where = "line " + std::to_string(line_number);
    if (equals == std::string_view::npos) return Invalid(path, where + ": not name = value");
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string value(Trimmed(line.substr(equals + 1)));
    std::string* field = nullptr;
    std::size_t max_length = 0;
    if (name == "module") {
      field = &settings.module_path;
      max_length = PATH_MAX;
    } else if (name == "token-label") {
      field = &settings.token_label;
      max_length = kMaxLabelBytes;
    } else if (name == "token-serial") {
      field = &settings.token_serial;
      max_length = kMaxSerialBytes;
    } else {
      return Invalid(path, where + ": unknown setting (module, token-label, token-serial)");
    }
    // A field that is not empty has been set before; this holds because the next check refuses
    // empty values.
    if (!field->empty()) return Invalid(path, where + ": " + std::string(name) + " given twice");
    if (!IsQuotableSpecificationText(value, max_length)) {
      return Invalid(path, where + ": " + std::string(name) +
                               " is empty, too long, or holds a quote, backslash or control "
                               "character");
    }
    *field = value;
  }
  if (settings.module_path.empty()) return Invalid(path, "names no module");
  if (settings.module_path[0] != '/') return Invalid(path, "module must be an absolute path");
  // Equal answers mean that both are missing or both are given, and either is refused.
  // TokenAnswersTo and DescribeToken rely on this when they take an empty label to mean a serial
  // number.
  if (settings.token_label.empty() == settings.token_serial.empty()) {
    return Invalid(path, "must name the token by exactly one of token-label and token-serial");
  }
  result.status = TokenSettingsStatus::kOk;
  return result;
}

std::string DescribeToken(const TokenSettings& settings) {
  std::string text = settings.token_label.empty()
                         ? "token with serial number " + settings.token_serial
                         : "token '" + settings.token_label + "'";
  return text + " (module " + settings.module_path + ")";
}

// Tells what the setting says, not whether it works: no module is loaded and no token is looked
// for.
std::string KeyStoreLine() {
  const TokenSettingsResult read = ReadTokenSettings();
  switch (read.status) {
    case TokenSettingsStatus::kNone:
      return "certificate keys: software key store";
    case TokenSettingsStatus::kOk:
      return "certificate keys: " + DescribeToken(read.settings) + ", set in " + read.file;
    case TokenSettingsStatus::kInvalid:
      break;
  }
  return "certificate keys: none usable, " + read.file + " " + read.problem;
}

}  // namespace ardo::settings
