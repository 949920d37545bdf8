// A real ardo-service for tests: a fresh folder made with --init (the
// development keys and root, cheap scrypt), the server started on a free
// loopback port, its log kept in a file; stopped and removed at the end,
// and also when the test process dies without running its destructors.
#pragma once

#include <sys/types.h>

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/keychain/temporary_directory.h"

namespace ardo::testing {

std::string ServiceProgramPath();
// Text in single quotes, for a shell command (the texts here hold no quote).
std::string Quoted(const std::string& text);

class ServiceProcess {
 public:
  // Its standard error goes to `log_path` when given (LogText then reads
  // nothing), else to a file of its own.
  explicit ServiceProcess(std::vector<std::string> extra_flags = {},
                          const std::string& log_path = "");
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  std::string DemoPassword() const;
  // The log up to now: every line of the requests answered so far.
  std::string LogText() const;

  struct Reply {
    int status = 0;
    std::string body;
    nlohmann::json json;
    std::string retry_after;  // the Retry-After header, when there is one
  };
  Reply Post(const std::string& path, const std::string& body);
  Reply Post(const std::string& path, const nlohmann::json& body) {
    return Post(path, body.dump());
  }
  Reply Get(const std::string& path);
  // The settings file, for the program's other commands.
  std::string SettingsPath() const { return folder_ + "/ardo-service.json"; }

  // Ends the server at once (SIGKILL: no checkpoint, no clean close) and
  // starts it again on the same folder and flags.
  void KillAndRestart();

 private:
  void Start();

  TemporaryDirectory work_;
  std::string folder_;
  std::vector<std::string> arguments_;
  std::string log_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  mutable int log_marks_ = 0;  // asked for since the last start
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace ardo::testing
