// ardo-host as a child process for tests: send a request, get its reply,
// and collect the events that came before it.
#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ardo::testing {

class HostProcess {
 public:
  // Starts build/bin/ardo-host with these extra arguments and environment
  // overrides (NAME=value; a value of nullptr removes the variable).
  explicit HostProcess(std::vector<std::string> arguments = {},
                       std::map<std::string, const char*> environment = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Sends one request (an "id" is added) and returns its reply.
  nlohmann::json Send(nlohmann::json request);
  // Sends a raw line (not necessarily JSON) and returns the next reply.
  nlohmann::json SendLine(const std::string& line);
  // Sends one request (an "id" is added) without waiting for its reply.
  void Post(nlohmann::json request);
  // The reply's result; fails the test when the reply is an error.
  nlohmann::json Ok(nlohmann::json request);

  // Events seen since the last call, in order.
  std::vector<nlohmann::json> TakeEvents();

  // The host's process id (while it runs).
  pid_t pid() const { return pid_; }

  // Closes standard input and waits: the exit status.
  int Finish();
  // Kills the host at once (SIGKILL) and waits: the exit status.
  int Kill();

 private:
  nlohmann::json ReadReply();
  void WriteLine(const std::string& line);

  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  std::string pending_;
  int next_id_ = 1;
  std::vector<nlohmann::json> events_;
};

// The build's ardo-host program.
std::string HostProgramPath();

}  // namespace ardo::testing
