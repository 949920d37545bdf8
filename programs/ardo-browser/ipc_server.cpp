/*
 * Accepts local connections, turns each received packet into a request for the handler and sends
 * back the encoded reply where one is expected. Each connection is a main loop source that carries
 * an id, and connections_ maps that id to its socket. handling_ and paused_ keep requests from
 * overlapping: a connection that becomes readable during a handler gives up its source and gets a
 * new one when the running request ends. Nothing is locked, so it all has to run on the thread of
 * the default main loop.
 */
#include "programs/ardo-browser/ipc_server.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ardo::browser {
namespace {

// A reply or request is one packet; let the kernel hold the largest.
void SizeBuffers(int fd) {
  // A SOCK_SEQPACKET message is sent whole or not at all, and one larger than the send buffer
  // fails with EMSGSIZE. The kernel may cap the sizes asked for here.
  int size = static_cast<int>(ipc::kMaxMessageBytes + 4096);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

}  // namespace

std::unique_ptr<IpcServer> IpcServer::Start(Handler handler, ClosedHandler closed,
                                            std::string* error) {
  std::unique_ptr<IpcServer> server(new IpcServer(std::move(handler), std::move(closed)));
  GError* gerror = nullptr;
  // g_dir_make_tmp makes the directory 0700: only this user reaches the socket.
  char* directory = g_dir_make_tmp("ardo-browser-XXXXXX", &gerror);
  if (directory == nullptr) {
    *error = std::string("cannot make the socket directory: ") + gerror->message;
    g_error_free(gerror);
    return nullptr;
  }
  // Stored at once, because the failure returns below rely on the destructor to remove whatever
  // exists so far.
  server->directory_ = directory;
  g_free(directory);
  server->socket_path_ = server->directory_ + "/ipc";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, since the terminating NUL needs a byte: with Linux's 108-byte
  // sun_path the longest path is 107 characters.
  if (server->socket_path_.size() >= sizeof(address.sun_path)) {
    *error = "socket path too long: " + server->socket_path_;
    return nullptr;
  }
  std::memcpy(address.sun_path, server->socket_path_.c_str(), server->socket_path_.size() + 1);
  // Non-blocking because OnListenReady accepts until accept4 fails; on a blocking socket that last
  // call would hang the main loop.
  server->listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server->listen_fd_ < 0 ||
      bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(server->listen_fd_, 16) != 0) {
    *error = std::string("cannot listen on ") + server->socket_path_ + ": " + std::strerror(errno);
    return nullptr;
  }
  server->listen_source_ =
      g_unix_fd_add(server->listen_fd_, G_IO_IN,
                    reinterpret_cast<GUnixFDSourceFunc>(&OnListenReady), server.get());
  server->buffer_.resize(ipc::kMaxMessageBytes + 1);
  return server;
}

// Sources go before their descriptors are closed, so the loop does not poll a closed or reused
// number. The socket file goes before the directory, as rmdir needs it empty. Unlike Close, this
// does not call closed_.
IpcServer::~IpcServer() {
  while (!connections_.empty()) {
    auto& [id, connection] = *connections_.begin();
    if (connection.source != 0) g_source_remove(connection.source);
    close(connection.fd);
    connections_.erase(id);
  }
  if (listen_source_ != 0) g_source_remove(listen_source_);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

int IpcServer::OnListenReady(int fd, unsigned, void* self) {
  auto* server = static_cast<IpcServer*>(self);
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    // The directory is private already; the peer check keeps it so even if
    // the directory's mode were changed.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
      close(client);
      continue;
    }
    SizeBuffers(client);
    // Ids count up and are not reused, unlike descriptor numbers, so a stale id in paused_ cannot
    // match a newer connection.
    uint64_t id = server->next_id_++;
    Connection& connection = server->connections_[id];
    connection.fd = client;
    server->Watch(id, connection);
  }
  return G_SOURCE_CONTINUE;
}

// Expects the connection to have no source, since the old source's id would be overwritten.
// Hang-ups and errors wake the same callback, where recv reports them.
void IpcServer::Watch(uint64_t id, Connection& connection) {
  // The id travels as the source's data: a connection found again by id
  // after the map changed.
  connection.source = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, connection.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      reinterpret_cast<GUnixFDSourceFunc>(&OnConnectionReady),
      new std::pair<IpcServer*, uint64_t>(this, id),
      [](void* data) { delete static_cast<std::pair<IpcServer*, uint64_t>*>(data); });
}

int IpcServer::OnConnectionReady(int, unsigned, void* data) {
  auto [server, id] = *static_cast<std::pair<IpcServer*, uint64_t>*>(data);
  auto found = server->connections_.find(id);
  if (found == server->connections_.end()) return G_SOURCE_REMOVE;
  Connection& connection = found->second;
  if (server->handling_) {
    // Another request is being served (a dialog's nested loop): wait.
    connection.source = 0;
    server->paused_.push_back(id);
    return G_SOURCE_REMOVE;
  }
  if (!server->Serve(id, connection)) {
    connection.source = 0;  // the source ends with this return
    server->Close(id);
    server->ResumePaused();
    return G_SOURCE_REMOVE;
  }
  server->ResumePaused();
  // One packet is read per wake-up; if more are queued, the descriptor is still readable and the
  // loop calls again.
  return G_SOURCE_CONTINUE;
}

bool IpcServer::Serve(uint64_t id, Connection& connection) {
  // With MSG_TRUNC the result is the packet's real length, even where the buffer held less of it.
  ssize_t received = recv(connection.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (received < 0) return errno == EAGAIN || errno == EINTR;
  if (received == 0) return false;  // the web process has gone
  // Must come before the string_view below: a packet 500 bytes over the limit reports its full
  // length, and the view would run past the buffer.
  if (static_cast<size_t>(received) > ipc::kMaxMessageBytes) return false;
  auto request =
      ipc::DecodeRequest(std::string_view(buffer_.data(), static_cast<size_t>(received)));
  if (!request) {
    g_warning("ardo-browser: a web process sent a malformed message; connection closed");
    return false;
  }
  int fd = connection.fd;
  handling_ = true;
  std::optional<ipc::Reply> reply = handler_(id, *request);
  handling_ = false;
  // Whatever the handler returned for a one-way request is dropped here, as the sender does not
  // read an answer to it.
  if (!ipc::ExpectsReply(*request)) return true;
  // The client blocks until it gets an answer, so a handler that returns none still produces a
  // kBadRequest reply.
  if (!reply) {
    reply.emplace();
    reply->status = ipc::CallStatus::kBadRequest;
  }
  std::string packet = ipc::EncodeReply(*reply);
  // Never blocks: a web process waits for each answer before it asks again,
  // so one whose socket is full does not read its answers, and the UI must
  // not hang on it.
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE would by default
    // end the whole process.
    ssize_t sent = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(packet.size())) return true;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      g_warning("ardo-browser: a web process does not read its answers; connection closed");
    }
    return false;
  }
}

void IpcServer::Close(uint64_t id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  if (found->second.source != 0) g_source_remove(found->second.source);
  close(found->second.fd);
  connections_.erase(found);
  // Called last, when the descriptor and map entry are gone. An unknown id returns earlier, so the
  // callback runs at most once per connection.
  closed_(id);
}

void IpcServer::ResumePaused() {
  if (handling_) return;
  std::vector<uint64_t> paused;
  // Takes the whole list, so ids paused later start a fresh one. If 2 and 3 were paused while 1
  // was served, both are watched again here and their waiting packets wake them on a later loop
  // pass.
  paused.swap(paused_);
  for (uint64_t id : paused) {
    auto found = connections_.find(id);
    // Skips ids closed in the meantime, and a nonzero source means the connection is already
    // watched; a second source would serve it twice.
    if (found != connections_.end() && found->second.source == 0) Watch(id, found->second);
  }
}

}  // namespace ardo::browser
