// A PostgreSQL server of a test's own: a new cluster made with initdb in a
// temporary folder, listening on a Unix socket in that folder only (no TCP),
// removed at the end. initdb and the server refuse to run as root: under
// root they run as the unprivileged user "nobody", who owns the folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ardo::testing {

class PostgresServer {
 public:
  // Throws std::runtime_error, with the server's log, when it cannot start.
  // Tests run without disk syncs; a `durable` server keeps the defaults
  // (every commit synced), as a site's would.
  explicit PostgresServer(bool durable = false);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // libpq's connection string for the cluster's "postgres" database.
  std::string ConnectionString() const;
  // A new database of that name; its connection string.
  std::string CreateDatabase(const std::string& name);

  // Fast shutdown (sessions are ended) and start, each waiting until done.
  void Stop();
  void Start();

  // Every process of the server stopped (SIGSTOP), as a hung host looks:
  // nothing answers and nothing is refused; and let go on (SIGCONT).
  void Freeze();
  void Thaw();

  std::string LogText() const;
  // The server's main process (its sessions are its children).
  pid_t ServerPid() const;

 private:
  void StartWatchdog();
  void RunTool(const std::string& tool, const std::vector<std::string>& arguments);

  std::vector<pid_t> frozen_;
  std::string folder_;
  bool durable_ = false;
  bool running_ = false;
  // A child that stops the server and removes the folder once this process
  // ends, however it ends: it waits for the end of `watch_`'s pipe.
  int watch_ = -1;
  pid_t watchdog_ = -1;
};

}  // namespace ardo::testing
