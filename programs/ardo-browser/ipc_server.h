// The UI process's end of the web-process socket: a SOCK_SEQPACKET listener
// in a private 0700 directory, served on the GLib main loop. Requests are
// handled one at a time: while a handler runs (a prompt's dialog spins a
// nested main loop), other connections wait until it has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programs/ardo-browser/ipc_protocol.h"

namespace ardo::browser {

class IpcServer {
 public:
  using Handler =
      std::function<std::optional<ipc::Reply>(uint64_t connection, const ipc::Request& request)>;
  using ClosedHandler = std::function<void(uint64_t connection)>;

  // Listening when it returns. nullptr and a reason in *error otherwise.
  static std::unique_ptr<IpcServer> Start(Handler handler, ClosedHandler closed,
                                          std::string* error);
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  const std::string& directory() const { return directory_; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  struct Connection {
    int fd = -1;
    unsigned source = 0;
  };

  IpcServer(Handler handler, ClosedHandler closed)
      : handler_(std::move(handler)), closed_(std::move(closed)) {}
  static int OnListenReady(int fd, unsigned condition, void* self);
  static int OnConnectionReady(int fd, unsigned condition, void* data);
  // false: the connection is finished.
  bool Serve(uint64_t id, Connection& connection);
  void Watch(uint64_t id, Connection& connection);
  void Close(uint64_t id);
  void ResumePaused();

  Handler handler_;
  ClosedHandler closed_;
  std::string directory_;
  std::string socket_path_;
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  std::map<uint64_t, Connection> connections_;
  uint64_t next_id_ = 1;
  bool handling_ = false;
  std::vector<uint64_t> paused_;
  std::string buffer_;
};

}  // namespace ardo::browser
