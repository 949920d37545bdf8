#include "programs/ardo-host/request_line.h"

#include <streambuf>

#include "base/secure_wipe.h"

namespace ardo::programs {

RequestLine ReadRequestLine(std::istream& in, std::string* line, size_t max_bytes) {
  WipeRequestLine(line);
  if (line->capacity() < max_bytes) line->reserve(max_bytes);
  std::streambuf* source = in.rdbuf();
  if (source == nullptr) return RequestLine::kEnd;
  bool too_long = false;
  bool read_any = false;
  for (;;) {
    const int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (!read_any) return RequestLine::kEnd;
      break;
    }
    read_any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line->size() == max_bytes) {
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
