// Reading the headless host's request lines without ever holding more than
// one bounded line: a line over the limit is read through and dropped, so a
// request without end cannot exhaust the host's memory. Input is read with
// read(2) into a buffer of the reader's own, wiped as it is consumed, so no
// stdio or stream buffer keeps what the user typed.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace ardo::programs {

inline constexpr size_t kMaxRequestLineBytes = size_t{1} << 20;

enum class RequestLine {
  kLine,     // *line holds the next line, without its newline
  kTooLong,  // the line had more than max_bytes bytes; *line is empty
  kEnd,      // no more input (or a read error)
};

class RequestLineReader {
 public:
  explicit RequestLineReader(int fd, size_t max_bytes = kMaxRequestLineBytes)
      : fd_(fd), max_bytes_(max_bytes) {}
  ~RequestLineReader();
  RequestLineReader(const RequestLineReader&) = delete;
  RequestLineReader& operator=(const RequestLineReader&) = delete;

  // Reads the next line into *line, whose storage is reserved once at
  // max_bytes, so that it never moves (a line may carry a typed password).
  // The bytes taken from the read buffer are wiped there.
  RequestLine Read(std::string* line);

 private:
  // The next byte, or -1 at the end of input.
  int Next();

  int fd_;
  size_t max_bytes_;
  std::array<char, 16384> buffer_{};
  size_t start_ = 0;
  size_t end_ = 0;
};

// Overwrites the line's bytes (SecureWipe) and empties it.
void WipeRequestLine(std::string* line);

}  // namespace ardo::programs
