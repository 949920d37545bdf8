// Starting one ardo-service process and reading the line it prints once it
// listens ("ardo-service listening on http://127.0.0.1:<port>"). Shared by
// the tests' service, the fleet of instances and the load benchmark.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ardo::testing {

struct StartedService {
  pid_t pid = -1;
  int port = 0;
};

// Runs `arguments` (the program's path first) with its standard output read
// here and its standard error written to `log_path`. With `end_with_parent`,
// the process is killed when the caller dies (SIGKILL: a SIGTERM that comes
// before the server's loop runs would be lost). Throws std::runtime_error
// (the line read and the log) when the first line is not the listening line;
// the process is then ended and reaped first. Stopping it is the caller's.
StartedService StartService(std::vector<std::string> arguments, const std::string& log_path,
                            bool end_with_parent = false);

}  // namespace ardo::testing
