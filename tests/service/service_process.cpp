#include "tests/service/service_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/service/service_start.h"

namespace ardo::testing {

std::string ServiceProgramPath() { return std::string(ARDO_BINARY_DIR) + "/bin/ardo-service"; }

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";
}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> extra_flags) {
  folder_ = work_.path() + "/service";
  const std::string init = Quoted(ServiceProgramPath()) + " --init " + Quoted(folder_) +
                           " --ca-certificate " +
                           Quoted(kFixtures + "/development-root/root_ca.pem") + " --ca-key " +
                           Quoted(kFixtures + "/development-root/root_ca_key.pem") +
                           " --rsa-key-dir " + Quoted(kFixtures + "/development-keys") +
                           " --scrypt-n 1024 2>" + Quoted(work_.path() + "/init.log");
  if (std::system(init.c_str()) != 0) throw std::runtime_error("ardo-service --init failed");

  std::vector<std::string> arguments = {ServiceProgramPath(), "--settings",
                                        folder_ + "/ardo-service.json", "--port", "0"};
  arguments.insert(arguments.end(), extra_flags.begin(), extra_flags.end());
  const StartedService started = StartService(std::move(arguments), work_.path() + "/service.log",
                                              /*end_with_parent=*/true);
  pid_ = started.pid;
  port_ = started.port;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_read_timeout(30, 0);
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ardo-service ended badly";
  }
}

std::string ServiceProcess::DemoPassword() const {
  std::string password = ReadAll(folder_ + "/demo-password");
  while (!password.empty() && password.back() == '\n') password.pop_back();
  return password;
}

std::string ServiceProcess::LogText() const { return ReadAll(work_.path() + "/service.log"); }

ServiceProcess::Reply ServiceProcess::Post(const std::string& path, const std::string& body) {
  Reply reply;
  auto result = client_->Post(path.c_str(), body, "application/json");
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.retry_after = result->get_header_value("Retry-After");
  reply.json = nlohmann::json::parse(result->body, nullptr, false);
  return reply;
}

}  // namespace ardo::testing
