// The web process's end of the socket to the UI process. A call blocks the
// web process until the UI main loop answers, with no time limit: the answer
// may wait for the user (the key store's password dialog).
#pragma once

#include <optional>
#include <string>

#include "programs/ardo-browser/ipc_protocol.h"

namespace ardo::browser {

class IpcClient {
 public:
  // Not connected when the socket cannot be reached; every call then fails.
  explicit IpcClient(const std::string& socket_path);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // For requests that expect a reply; nullopt when the UI process is gone or
  // answered nonsense (the connection is then closed for good).
  std::optional<ipc::Reply> Call(const ipc::Request& request);
  void Post(const ipc::Request& request);

 private:
  bool Send(const ipc::Request& request);
  void Disconnect();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace ardo::browser
