/*
 * Speaks to a local server over a bare TCP socket, so tests can control the source address, the
 * timing and the exact bytes sent. A connection that could not be made leaves the descriptor at
 * -1, which the waiting and reading methods check. Bytes that arrive beyond one answer stay in
 * pending_, which both readers use up before new data. Two free functions read the status from an
 * answer's text and a process's peak memory from /proc.
 */
#include "tests/service/raw_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace ardo::testing {
namespace {

// Port 0, used for the source, lets the system pick one when the socket is bound.
sockaddr_in Loopback(const std::string& address, int port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr);
  return socket_address;
}

// False on a time-out and on a failed poll. An error or hang-up on the socket also makes poll
// return 1, so true means only that the next call will not wait.
bool WaitFor(int fd, short events, std::chrono::milliseconds longest) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, static_cast<int>(longest.count())) == 1;
}

}  // namespace

// Binding before connecting makes the server see `source_address` as the peer, so one machine can
// pose as several clients. Without `wait_for_connect` the socket does not block, and EINPROGRESS
// then means the connection is still being made; WaitConnected() must follow.
RawConnection::RawConnection(int port, const std::string& source_address, bool wait_for_connect) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait_for_connect ? 0 : SOCK_NONBLOCK), 0);
  const sockaddr_in source = Loopback(source_address, 0);
  const sockaddr_in server = Loopback("127.0.0.1", port);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      (connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
       errno != EINPROGRESS)) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::WaitConnected(std::chrono::milliseconds longest) {
  if (fd_ < 0 || !WaitFor(fd_, POLLOUT, longest)) return false;
  // The socket turns writable when connecting ends, whether it worked or not; SO_ERROR tells
  // which.
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return false;
  // Blocking mode is restored because Send() treats a would-block result as a failure.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// One send may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL turns a closed
// peer into a false result instead of a SIGPIPE that would end the test process.
bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A block of 4 with a total of 10 goes out as 4, 4 and 2. The result counts whole parts only, not
// bytes of a part that failed midway. `block` must not be empty, since the loop advances by its
// size.
std::size_t RawConnection::SendRepeated(std::string_view block, std::size_t total) {
  std::size_t done = 0;
  while (done < total) {
    const std::string_view part = block.substr(0, std::min(block.size(), total - done));
    if (!Send(part)) break;
    done += part.size();
  }
  return done;
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds longest, bool* closed) {
  std::string text = std::move(pending_);
  // One deadline for the whole read, so a server that trickles bytes cannot extend it.
  const auto end = std::chrono::steady_clock::now() + longest;
  if (closed != nullptr) *closed = false;
  char buffer[16384];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFor(fd_, POLLIN, left)) break;
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    // A receive error, such as a reset, counts as closed just like an orderly end.
    if (got <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Returns one answer, headers and body, and leaves later bytes for the next call. With the blank
// line at 40 and a length of 5 it needs 40 + 4 + 5 = 49 bytes. On a time-out or close it returns
// an empty string, and the partial answer stays in pending_.
std::string RawConnection::ReadAnswer(std::chrono::milliseconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  char buffer[16384];
  for (;;) {
    const std::size_t header_end = pending_.find("\r\n\r\n");
    if (header_end != std::string::npos) {
      std::size_t length = 0;
      const std::size_t field = pending_.find("Content-Length: ");
      // A match beyond the blank line belongs to the body and is ignored; the length then stays 0.
      if (field != std::string::npos && field < header_end) {
        length = std::stoul(pending_.substr(field + 16));
      }
      if (pending_.size() >= header_end + 4 + length) {
        std::string answer = pending_.substr(0, header_end + 4 + length);
        pending_.erase(0, answer.size());
        return answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0 || !WaitFor(fd_, POLLIN, left)) return "";
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

// In "HTTP/1.1 200" the three digits start at index 9, which makes 12 the shortest usable length.
// An empty answer gives 0.
int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

// Reads the VmHWM line, the kernel's high-water mark of resident memory in KiB. Returns -1 when
// the process has gone or the line is absent.
long PeakResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace ardo::testing
