/*
 * Keeps one Unix socket connection: the constructor opens it, Call sends a request and blocks for
 * its reply, and Post sends without waiting. fd_ is the connection's state, with -1 for closed; a
 * failed send or an unusable reply closes it, and since nothing here reconnects, later sends fail
 * at once.
 */
#include "programs/ardo-browser/ipc_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ardo::browser {

IpcClient::IpcClient(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int size = static_cast<int>(ipc::kMaxMessageBytes + 4096);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Disconnect();
  buffer_.resize(ipc::kMaxMessageBytes + 1);
}

IpcClient::~IpcClient() { Disconnect(); }

void IpcClient::Disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool IpcClient::Send(const ipc::Request& request) {
  if (fd_ < 0) return false;
  std::string packet = ipc::EncodeRequest(request);
  for (;;) {
    // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE that would kill
    // the process.
    ssize_t sent = send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(packet.size())) return true;
    if (sent < 0 && errno == EINTR) continue;
    Disconnect();
    return false;
  }
}

std::optional<ipc::Reply> IpcClient::Call(const ipc::Request& request) {
  if (!Send(request)) return std::nullopt;
  for (;;) {
    // MSG_TRUNC returns the packet's real length even when it exceeds the buffer, so the check
    // below rejects an oversized packet before a view could run past buffer_. Zero means the peer
    // closed.
    ssize_t received = recv(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || static_cast<size_t>(received) > ipc::kMaxMessageBytes) break;
    auto reply = ipc::DecodeReply(std::string_view(buffer_.data(), static_cast<size_t>(received)));
    if (!reply) break;
    return reply;
  }
  Disconnect();
  return std::nullopt;
}

void IpcClient::Post(const ipc::Request& request) { Send(request); }

}  // namespace ardo::browser
