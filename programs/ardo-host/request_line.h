// Reading the headless host's request lines without ever holding more than
// one bounded line: a line over the limit is read through and dropped, so a
// request without end cannot exhaust the host's memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace ardo::programs {

inline constexpr size_t kMaxRequestLineBytes = size_t{1} << 20;

enum class RequestLine {
  kLine,     // *line holds the next line, without its newline
  kTooLong,  // the line had more than max_bytes bytes; *line is empty
  kEnd,      // no more input
};

// Reads the next line into *line, whose storage is reserved once at
// max_bytes, so that it never moves (a line may carry a typed password).
RequestLine ReadRequestLine(std::istream& in, std::string* line,
                            size_t max_bytes = kMaxRequestLineBytes);

// Overwrites the line's bytes (SecureWipe) and empties it.
void WipeRequestLine(std::string* line);

}  // namespace ardo::programs
