// The mount table of this process's mount namespace, from /proc/self/mounts,
// and statfs for the file-system identifier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "password/protection/machine_identifiers.h"

namespace ardo::platform_linux {

// Mount points of a mounts-format table (fstab layout: the second field of
// each line), in order, with the kernel's octal escapes (\040 for a space)
// decoded. Lines with fewer than two fields are skipped. When `last_line_cut`
// is set, a final line without its newline is dropped as incomplete.
std::vector<std::string> ParseMountPoints(std::string_view table, bool last_line_cut = false);

class ProcMountTable final : public password::MountTable {
 public:
  explicit ProcMountTable(std::string table_path = "/proc/self/mounts");

  std::vector<std::string> MountPoints() override;
  std::optional<password::FileSystemId> FileSystemIdOf(const std::string& mount_point) override;

 private:
  std::string table_path_;
};

}  // namespace ardo::platform_linux
