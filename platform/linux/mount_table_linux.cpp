/*
 * Reads a mounts table into a list of mount points and asks statfs for a file system's identifier.
 * MountPoints loads a bounded amount of text and passes on whether it was cut, so that
 * ParseMountPoints can drop a half-read last line. The second field of each line is then
 * unescaped. Failures come back as an empty list or an empty optional.
 */
#include "platform/linux/mount_table_linux.h"

#include <sys/statfs.h>

#include <cstring>
#include <utility>

#include "platform/linux/bounded_file.h"

namespace ardo::platform_linux {
namespace {

// Mount tables of busy container hosts run to some megabytes; the root entry
// comes early, so a cut table still serves.
constexpr std::size_t kMaximumTableBytes = 16u << 20;

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

std::string DecodeEscapes(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is kept as it stands. For \040 the value is
    // 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511, so a value that does not fit a byte, such as \777, stays
      // literal text.
      if (value <= 0xFF) {
        decoded.push_back(static_cast<char>(value));
        // With the loop's own increment this skips all four characters, so a decoded backslash
        // cannot start another escape.
        i += 3;
        continue;
      }
    }
    decoded.push_back(field[i]);
  }
  return decoded;
}

bool IsFieldSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> ParseMountPoints(std::string_view table, bool last_line_cut) {
  std::vector<std::string> mount_points;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    if (end == std::string_view::npos && last_line_cut) break;
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);

    std::string_view fields[2];
    std::size_t found = 0;
    std::size_t position = 0;
    while (found < 2) {
      while (position < line.size() && IsFieldSeparator(line[position])) ++position;
      // The line ended before a second field, so found stays below 2 and the line is skipped.
      if (position == line.size()) break;
      const std::size_t start = position;
      while (position < line.size() && !IsFieldSeparator(line[position])) ++position;
      fields[found++] = line.substr(start, position - start);
    }
    if (found == 2) mount_points.push_back(DecodeEscapes(fields[1]));
  }
  return mount_points;
}

ProcMountTable::ProcMountTable(std::string table_path) : table_path_(std::move(table_path)) {}

std::vector<std::string> ProcMountTable::MountPoints() {
  std::optional<BoundedText> table = ReadBoundedFile(table_path_, kMaximumTableBytes);
  if (!table) return {};
  return ParseMountPoints(table->text, table->truncated);
}

std::optional<password::FileSystemId> ProcMountTable::FileSystemIdOf(
    const std::string& mount_point) {
  // The struct keyword is needed because a function has the same name.
  struct statfs info {};
  if (::statfs(mount_point.c_str(), &info) != 0) return std::nullopt;
  // The identifier is copied as raw bytes, so both types must have the same size or the copy would
  // read past the field.
  static_assert(sizeof(info.f_fsid) == sizeof(password::FileSystemId));
  password::FileSystemId id{};
  std::memcpy(id.data(), &info.f_fsid, sizeof id);
  return id;
}

}  // namespace ardo::platform_linux
