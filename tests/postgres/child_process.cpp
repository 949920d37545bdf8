/*
 * Forks a child that points its output at the log, changes folder if asked and becomes the given
 * program, while the parent waits and turns the wait status into one number.
 */
#include "tests/postgres/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ardo::testing {

int RunCommand(std::vector<std::string> command, const std::string& log,
               const std::string& directory) {
  // argv borrows the strings of command, this function's own copy; execv needs the closing null.
  std::vector<char*> argv;
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int descriptor = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      dup2(descriptor, 1);
      dup2(descriptor, 2);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ardo::testing
