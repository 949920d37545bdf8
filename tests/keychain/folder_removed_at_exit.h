// A folder that goes once this process ends, however it ends (returning, a
// crash, a signal, ctest's time-out): a watcher process removes it once the
// pipe this process holds open is closed, which the end of the process does.
// Destroying the object removes the folder at once.
#pragma once

#include <sys/types.h>

#include <string>

namespace ardo::testing {

class FolderRemovedAtExit {
 public:
  explicit FolderRemovedAtExit(std::string path);
  ~FolderRemovedAtExit();
  FolderRemovedAtExit(const FolderRemovedAtExit&) = delete;
  FolderRemovedAtExit& operator=(const FolderRemovedAtExit&) = delete;

 private:
  std::string path_;
  int held_ = -1;  // the pipe's write end, open while this process lives
  pid_t watcher_ = -1;
};

}  // namespace ardo::testing
