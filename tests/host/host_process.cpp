/*
 * Runs ardo-host as a child with a pipe on its standard input and another on its standard output,
 * and talks to it in lines of JSON. A request is numbered, written as one line and answered by the
 * next line that is not an event; events met on the way are stored until TakeEvents hands them
 * over. Replies are matched by order, so a reply left unread is what the next call gets. Finish
 * closes the input to let the host end and collects its status, and the destructor does so if no
 * one has.
 */
#include "tests/host/host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace ardo::testing {

std::string HostProgramPath() { return std::string(ARDO_BINARY_DIR) + "/bin/ardo-host"; }

HostProcess::HostProcess(std::vector<std::string> arguments,
                         std::map<std::string, const char*> environment) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the pipe ends out of child processes. If the host inherited the write end
  // of its own input, it would never see that input end.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_storage{HostProgramPath()};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into argv_storage, which must be complete by now: adding to it could move
  // the strings.
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    // Split at the first equals sign, so a value may contain more of them.
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value == nullptr) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : variables) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held output[1], a read would block after the
  // host's death instead of reporting the end.
  close(input[0]);
  close(output[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv_storage[0]);
  to_host_ = input[1];
  from_host_ = output[0];
  // Holds for the whole test process: writing to a dead host then returns an error, which
  // WriteLine turns into an exception, instead of killing the tests.
  signal(SIGPIPE, SIG_IGN);
}

HostProcess::~HostProcess() {
  if (pid_ > 0) Finish();
  if (from_host_ >= 0) close(from_host_);
}

// The reply stays unread. A Send right after this would receive it and fail its id check.
void HostProcess::Post(nlohmann::json request) {
  request["id"] = next_id_++;
  WriteLine(request.dump());
}

void HostProcess::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    ssize_t count = write(to_host_, text.data() + written, text.size() - written);
    if (count <= 0) throw std::runtime_error("ardo-host stopped reading");
    written += static_cast<size_t>(count);
  }
}

nlohmann::json HostProcess::SendLine(const std::string& line) {
  WriteLine(line);
  return ReadReply();
}

nlohmann::json HostProcess::Send(nlohmann::json request) {
  request["id"] = next_id_++;
  nlohmann::json reply = SendLine(request.dump());
  EXPECT_EQ(reply["id"], request["id"]) << reply.dump();
  return reply;
}

nlohmann::json HostProcess::Ok(nlohmann::json request) {
  nlohmann::json reply = Send(request);
  EXPECT_TRUE(reply["ok"].get<bool>()) << request.dump() << " -> " << reply.dump();
  return reply.contains("result") ? reply["result"] : nlohmann::json();
}

nlohmann::json HostProcess::ReadReply() {
  // One read may bring several lines or part of one. Whole lines are taken from pending_ first,
  // and a partial line waits there for the next read.
  while (true) {
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      nlohmann::json message = nlohmann::json::parse(line);
      if (message.contains("event")) {
        events_.push_back(std::move(message));
        continue;
      }
      return message;
    }
    char buffer[65536];
    ssize_t count = read(from_host_, buffer, sizeof buffer);
    if (count <= 0) throw std::runtime_error("ardo-host stopped");
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

std::vector<nlohmann::json> HostProcess::TakeEvents() { return std::exchange(events_, {}); }

int HostProcess::Kill() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGKILL);
  return Finish();
}

// Returns the raw status from waitpid, so an exit code of 1 shows as 256. Clearing pid_ makes a
// second call return -1 and keeps the destructor from waiting again.
int HostProcess::Finish() {
  if (pid_ <= 0) return -1;
  if (to_host_ >= 0) {
    close(to_host_);
    to_host_ = -1;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace ardo::testing
