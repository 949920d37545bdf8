/*
 * Runs ardo-service as a child process and talks to it over HTTP, so that tests can see its
 * answers, its log and its exit status. Construction has the program set up a folder with `--init`
 * and then starts it on a port the system picks. A restart keeps the folder and the arguments but
 * takes over a new pid, port and client. Destruction stops the process and checks that it ended
 * well.
 */
#include "tests/service/service_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/service/service_start.h"

namespace ardo::testing {

std::string ServiceProgramPath() { return std::string(ARDO_BINARY_DIR) + "/bin/ardo-service"; }

// Makes one shell word of `text`, which must not contain a single quote itself, as that would end
// the quoting early.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

namespace {
// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";
}  // namespace

// `log_path_` is built from `work_`, so `work_` has to be initialised first. When `--init` fails
// the constructor throws, no service is started and the destructor does not run.
ServiceProcess::ServiceProcess(std::vector<std::string> extra_flags, const std::string& log_path)
    : log_path_(log_path.empty() ? work_.path() + "/service.log" : log_path) {
  folder_ = work_.path() + "/service";
  const std::string init = Quoted(ServiceProgramPath()) + " --init " + Quoted(folder_) +
                           " --ca-certificate " +
                           Quoted(kFixtures + "/development-root/root_ca.pem") + " --ca-key " +
                           Quoted(kFixtures + "/development-root/root_ca_key.pem") +
                           " --rsa-key-dir " + Quoted(kFixtures + "/development-keys") +
                           " --scrypt-n 1024 2>" + Quoted(work_.path() + "/init.log");
  if (std::system(init.c_str()) != 0) throw std::runtime_error("ardo-service --init failed");

  arguments_ = {ServiceProgramPath(), "--settings", SettingsPath(), "--port", "0"};
  arguments_.insert(arguments_.end(), extra_flags.begin(), extra_flags.end());
  Start();
}

void ServiceProcess::Start() {
  const StartedService started = StartService(arguments_, log_path_, /*end_with_parent=*/true);
  log_marks_ = 0;
  pid_ = started.pid;
  port_ = started.port;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_read_timeout(30, 0);
}

// SIGKILL leaves the service no chance to tidy up. `waitpid` collects the old process before a new
// one opens the same store, and `pid_` is -1 in between, so that the destructor signals nothing if
// `Start` throws.
void ServiceProcess::KillAndRestart() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  Start();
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

// Asks for one more mark than before and polls until the log holds that many: a second call waits
// for two. If the process is gone no mark can come, so the log is returned as it is; after 30
// seconds likewise, and the caller's own check then fails with the text at hand.
std::string ServiceProcess::LogText() const {
  // Lines reach the log a moment after their answers: a mark asked for now
  // comes after all of them.
  if (kill(pid_, SIGUSR1) != 0) return ReadAll(log_path_);
  ++log_marks_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::string log = ReadAll(log_path_);
    int marks = 0;
    for (std::size_t at = log.find("ardo-service: log mark\n"); at != std::string::npos;
         at = log.find("ardo-service: log mark\n", at + 1)) {
      ++marks;
    }
    if (marks >= log_marks_ || std::chrono::steady_clock::now() > end) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A request that gets no answer returns the untouched `Reply`. A body that is not JSON does not
// throw; `json` is then a discarded value.
ServiceProcess::Reply ServiceProcess::Get(const std::string& path) {
  Reply reply;
  auto result = client_->Get(path.c_str());
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.json = nlohmann::json::parse(result->body, nullptr, false);
  return reply;
}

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
