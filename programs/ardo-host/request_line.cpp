/*
 * Splits a file descriptor's bytes into lines: Read takes them one at a time from Next, which
 * refills the buffer only once start_ has caught up with end_. Bytes between the two are still
 * unread and carry over to the next Read.
 */
#include "programs/ardo-host/request_line.h"

#include <unistd.h>

#include <cerrno>

#include "base/secure_wipe.h"

namespace ardo::programs {

RequestLineReader::~RequestLineReader() { SecureWipe(buffer_.data(), buffer_.size()); }

int RequestLineReader::Next() {
  if (start_ == end_) {
    SecureWipe(buffer_.data(), end_);
    start_ = end_ = 0;
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;
    end_ = static_cast<size_t>(got);
  }
  const auto byte = static_cast<unsigned char>(buffer_[start_]);
  buffer_[start_++] = '\0';
  return byte;
}

RequestLine RequestLineReader::Read(std::string* line) {
  WipeRequestLine(line);
  if (line->capacity() < max_bytes_) line->reserve(max_bytes_);
  bool too_long = false;
  bool read_any = false;
  for (;;) {
    const int c = Next();
    if (c < 0) {
      if (!read_any) return RequestLine::kEnd;
      break;
    }
    read_any = true;
    if (c == '\n') break;
    // Keeps consuming up to the newline, so the next Read starts on a fresh line.
    if (too_long) continue;
    // Tested before the append: with a limit of 16, a 17th byte drops the line, while exactly 16
    // pass.
    if (line->size() == max_bytes_) {
      too_long = true;
      WipeRequestLine(line);
      continue;
    }
    line->push_back(static_cast<char>(c));
  }
  return too_long ? RequestLine::kTooLong : RequestLine::kLine;
}

void WipeRequestLine(std::string* line) {
  if (!line->empty()) SecureWipe(line->data(), line->size());
  line->clear();
}

}  // namespace ardo::programs
