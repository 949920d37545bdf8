// A directory under $TMPDIR (or /tmp) that is removed with everything in it
// when the object goes away, or when the process ends without destroying it.
#pragma once

#include <memory>
#include <string>

#include "tests/keychain/folder_removed_at_exit.h"

namespace ardo::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<FolderRemovedAtExit> removal_;
};

}  // namespace ardo::testing
