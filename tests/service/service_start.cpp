/*
 * Forks a child whose standard output is a pipe and whose standard error is the log file, then
 * blocks until the child's first line or the end of its output. The port is cut from that line.
 * With any other line the child is stopped and reaped before its log is read into the exception.
 */
#include "tests/service/service_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ardo::testing {

StartedService StartService(std::vector<std::string> arguments, const std::string& log_path,
                            bool end_with_parent) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe");
  StartedService started;
  const pid_t parent = getpid();
  started.pid = fork();
  if (started.pid < 0) {
    close(output[0]);
    close(output[1]);
    throw std::runtime_error("fork");
  }
  if (started.pid == 0) {
    if (end_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);  // the parent died before the line above
    }
    dup2(output[1], 1);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 2);
    close(output[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end before reading. While it stays open, a child that exits
  // without printing would never bring the end of file, and the read below would wait for ever.
  close(output[1]);
  std::string line;
  char c = 0;
  while (read(output[0], &c, 1) == 1 && c != '\n') line += c;
  close(output[0]);
  const std::string prefix = "ardo-service listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    kill(started.pid, SIGTERM);
    waitpid(started.pid, nullptr, 0);
    std::ifstream file(log_path);
    std::stringstream log;
    log << file.rdbuf();
    throw std::runtime_error("ardo-service did not start: " + line + log.str());
  }
  started.port = std::stoi(line.substr(prefix.size()));
  return started;
}

}  // namespace ardo::testing
