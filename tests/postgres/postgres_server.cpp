/*
 * Runs a private PostgreSQL cluster through the server's own command-line tools. The constructor
 * makes the folder, starts the watchdog, then runs initdb and pg_ctl through RunTool. Socket, data
 * and logs live in that folder, so its path is enough for the methods to find the server. Clean-up
 * belongs to the watchdog child, which waits on a pipe whose write end this process holds.
 */
#include "tests/postgres/postgres_server.h"

#include "tests/postgres/child_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ardo::testing {
namespace {

constexpr const char* kTools = "/usr/lib/postgresql/15/bin/";
constexpr const char* kPort = "5432";  // names the socket file; no TCP port is opened

}  // namespace

PostgresServer::PostgresServer(bool durable) : durable_(durable) {
  char pattern[] = "/tmp/ardo-postgres-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  // mkdtemp gives mode 0700, so nobody can work in the folder only as its owner.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot give " + folder_ + " to the user nobody");
    }
  }
  // Comes before initdb because a throw from the constructor skips the destructor: the folder
  // still goes when this process ends.
  StartWatchdog();
  RunTool("initdb", {"-D", folder_ + "/data", "-U", "ardo", "--auth=trust", "-E", "UTF8",
                     "--no-instructions", "--no-sync"});
  Start();
}

PostgresServer::~PostgresServer() {
  // Stopped processes cannot react to a shutdown, so they go on first. Closing the pipe then wakes
  // the watchdog, and the wait lasts until its clean-up is done; waiting before the close would
  // hang.
  Thaw();
  close(watch_);
  waitpid(watchdog_, nullptr, 0);
}

void PostgresServer::StartWatchdog() {
  // Everything the child needs is made before it exists.
  const std::string stop = std::string(geteuid() == 0 ? "/usr/sbin/runuser -u nobody -- " : "") +
                           kTools + "pg_ctl -D " + folder_ +
                           "/data -m immediate -w stop >/dev/null 2>&1; rm -rf " + folder_;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  watchdog_ = fork();
  if (watchdog_ < 0) throw std::runtime_error("fork failed");
  if (watchdog_ == 0) {
    // With its own copy of the write end open, the child would never see the pipe end.
    close(pipe_ends[1]);
    char byte = 0;
    // No byte is ever sent: read blocks until the write end closes and then returns 0, while an
    // interrupted read returns -1 and is tried again.
    while (read(pipe_ends[0], &byte, 1) != 0) {
    }
    execl("/bin/sh", "sh", "-c", stop.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[0]);
  watch_ = pipe_ends[1];  // close-on-exec: the programs a test starts do not hold it
}

void PostgresServer::RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
  const std::string program = std::string(kTools) + tool;
  std::vector<std::string> command;
  if (geteuid() == 0) command = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The working directory is folder_ because nobody may have no access to the one the test started
  // in.
  if (RunCommand(std::move(command), folder_ + "/tools.log", folder_) != 0) {
    throw std::runtime_error(tool + " failed:\n" + LogText());
  }
}

void PostgresServer::Start() {
  RunTool("pg_ctl",
          {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o",
           "-k " + folder_ + " -p " + kPort + " -c listen_addresses= -c max_connections=200" +
               (durable_ ? "" : " -c fsync=off"),
           "start"});
  running_ = true;
}

void PostgresServer::Stop() {
  RunTool("pg_ctl", {"-D", folder_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"});
  running_ = false;
}

void PostgresServer::Freeze() {
  // The main process and its children (the sessions and workers).
  const pid_t main = ServerPid();
  frozen_ = {main};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or ')', so the fields are read after the last
    // one: "812 (postgres) S 790" leaves "S 790", parent 790. A process gone since the listing
    // gives an empty line and is skipped.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == main) frozen_.push_back(std::stoi(name));
  }
  for (const pid_t process : frozen_) ::kill(process, SIGSTOP);
}

void PostgresServer::Thaw() {
  for (const pid_t process : frozen_) ::kill(process, SIGCONT);
  frozen_.clear();
}

std::string PostgresServer::ConnectionString() const {
  return "host=" + folder_ + " port=" + kPort + " user=ardo dbname=postgres";
}

std::string PostgresServer::CreateDatabase(const std::string& name) {
  // To libpq and its tools a host that begins with a slash is a socket directory.
  RunTool("createdb", {"-h", folder_, "-p", kPort, "-U", "ardo", name});
  return "host=" + folder_ + " port=" + kPort + " user=ardo dbname=" + name;
}

pid_t PostgresServer::ServerPid() const {
  std::ifstream file(folder_ + "/data/postmaster.pid");
  pid_t pid = -1;
  file >> pid;
  return pid;
}

std::string PostgresServer::LogText() const {
  std::stringstream text;
  for (const char* file : {"/tools.log", "/server.log"}) {
    std::ifstream stream(folder_ + file);
    text << stream.rdbuf();
  }
  return text.str();
}

}  // namespace ardo::testing
