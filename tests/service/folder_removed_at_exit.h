// A folder that goes once this process ends, however it ends (returning, a
// crash, a signal, ctest's time-out): a watcher process removes it when a
// pipe that only this process holds open is closed. Destroying the object
// removes the folder at once.
#pragma once

#include <sys/types.h>

#include <string>

namespace ardo::testing {

class FolderRemovedAtExit {
 public:
  explicit FolderRemovedAtExit(const std::string& path);
  ~FolderRemovedAtExit();
  FolderRemovedAtExit(const FolderRemovedAtExit&) = delete;
  FolderRemovedAtExit& operator=(const FolderRemovedAtExit&) = delete;

 private:
  int held_ = -1;  // the pipe's write end, open while this process lives
  pid_t watcher_ = -1;
};

}  // namespace ardo::testing
