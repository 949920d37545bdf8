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
  explicit ServiceProcess(std::vector<std::string> extra_flags = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  std::string DemoPassword() const;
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

 private:
  TemporaryDirectory work_;
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace ardo::testing
