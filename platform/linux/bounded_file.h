// Reads kernel-provided text files (procfs, sysfs) with a bound on how much
// is taken in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ardo::platform_linux {

struct BoundedText {
  std::string text;
  // More was there than the bound allowed; the last line may be cut.
  bool truncated = false;
};

// The file's first max_bytes bytes; nullopt when it cannot be opened or read.
std::optional<BoundedText> ReadBoundedFile(const std::string& path, std::size_t max_bytes);

}  // namespace ardo::platform_linux
