// A plain TCP connection to a server on loopback, for requests no HTTP
// client library would send: partial, trickled, oversized, pipelined. Every
// wait has a time-out; the descriptor is closed with the object.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ardo::testing {

class RawConnection {
 public:
  // Connects from `source_address` (any 127.x.y.z is this machine), so that
  // tests can play several clients. A failed connect leaves it closed.
  explicit RawConnection(int port, const std::string& source_address = "127.0.0.1",
                         bool wait_for_connect = true);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool open() const { return fd_ >= 0; }
  // For a connect begun without waiting: whether it completed within `longest`.
  bool WaitConnected(std::chrono::milliseconds longest);

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Sends `block` again and again, `total` bytes at most, until the server
  // stops taking them; the bytes it took.
  std::size_t SendRepeated(std::string_view block, std::size_t total);

  // Everything the server sends until it closes, or until `longest` passes
  // (then `closed` is false).
  std::string ReadUntilClosed(std::chrono::milliseconds longest, bool* closed = nullptr);
  // One answer: its header and a body of its Content-Length; empty when
  // none came within `longest`.
  std::string ReadAnswer(std::chrono::milliseconds longest);

 private:
  int fd_ = -1;
  std::string pending_;  // read past the last answer
};

// The status code of an answer's first line, or 0.
int StatusOf(const std::string& answer);

// The most memory the process has held resident so far, in KiB.
long PeakResidentKiB(int pid);

}  // namespace ardo::testing
