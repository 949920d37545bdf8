#include "tests/keychain/folder_removed_at_exit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace ardo::testing {

FolderRemovedAtExit::FolderRemovedAtExit(std::string path) : path_(std::move(path)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  watcher_ = fork();
  if (watcher_ < 0) {
    close(ends[0]);
    close(ends[1]);
    throw std::runtime_error("fork");
  }
  if (watcher_ == 0) {
    // A session of its own, so that a signal to the test's process group
    // does not end the watcher before the test; and no other descriptor, so
    // that only this object's pipe keeps it waiting.
    setsid();
    dup2(ends[0], STDIN_FILENO);
    close_range(3, ~0U, 0);
    for (;;) {
      char byte = 0;
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    execl("/bin/rm", "rm", "-rf", "--", path_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  held_ = ends[1];
}

// Removed here rather than by the watcher: a child forked by the test and
// still running holds the pipe open too.
FolderRemovedAtExit::~FolderRemovedAtExit() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  kill(watcher_, SIGKILL);
  waitpid(watcher_, nullptr, 0);
  close(held_);
}

}  // namespace ardo::testing
