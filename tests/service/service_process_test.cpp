// The tests' service goes with the test process, however that ends: a test
// that crashes leaves neither its ardo-service running nor its folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/service/service_process.h"

namespace ardo::testing {
namespace {

// A process that is gone or a zombie (ended, not yet reaped by its new parent).
bool Ended(pid_t pid) {
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) return true;  // no such process any more
  pollfd ended{handle, POLLIN, 0};
  const int ready = poll(&ended, 1, 30000);
  close(handle);
  return ready == 1;
}

TEST(ServiceProcessFixture, TheServiceAndItsFolderGoWhenTheTestProcessIsKilled) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(report[0]);
    try {
      ServiceProcess service;
      const std::string line = std::to_string(service.pid()) + " " + service.folder() + "\n";
      if (write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        raise(SIGKILL);  // inside the scope: no destructor runs
      }
    } catch (...) {
    }
    _exit(1);
  }
  close(report[1]);
  std::string line;
  char c = 0;
  while (read(report[0], &c, 1) == 1 && c != '\n') line += c;
  close(report[0]);
  int status = 0;
  waitpid(test, &status, 0);
  ASSERT_FALSE(line.empty()) << "the child made no service";
  const pid_t service = std::stoi(line);
  const std::filesystem::path work =
      std::filesystem::path(line.substr(line.find(' ') + 1)).parent_path();

  const bool ended = Ended(service);
  EXPECT_TRUE(ended) << "ardo-service outlived its test";
  bool removed = false;
  for (int i = 0; i < 3000 && !removed; ++i) {
    removed = !std::filesystem::exists(work);
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(removed) << work << " outlived its test";
  if (!ended) kill(service, SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

}  // namespace
}  // namespace ardo::testing
