#include "certificate/common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ardo_build_config.h"

namespace {

constexpr std::size_t kLineBufferSize = 4096;

// Opens the log for appending without following a link; a FIFO or device
// planted at the path neither blocks the open (O_NONBLOCK) nor is written.
int OpenLogFile(const char* path) {
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
           S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat status {};
  // A second link could be someone else's way into one of our files.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
      status.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Writes line[0, length) into out as one log line: a line feed becomes \n, a
// carriage return \r, a tab \t, any other control character (below 0x20, and
// 0x7F) \xHH with upper-case hex, and a backslash \\ (two backslashes), so
// neither a line break nor an escape can come from the text itself. Every
// other byte, UTF-8 included, is kept. Stops before an escape that would take
// the output past capacity; returns the bytes written.
std::size_t EscapeLine(const char* line, std::size_t length, char* out, std::size_t capacity) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    char escape[4];
    std::size_t escape_length = 2;
    escape[0] = '\\';
    if (byte == '\n') {
      escape[1] = 'n';
    } else if (byte == '\r') {
      escape[1] = 'r';
    } else if (byte == '\t') {
      escape[1] = 't';
    } else if (byte == '\\') {
      escape[1] = '\\';
    } else if (byte < 0x20 || byte == 0x7F) {
      escape[1] = 'x';
      escape[2] = kHex[byte >> 4];
      escape[3] = kHex[byte & 0x0F];
      escape_length = 4;
    } else {
      escape[0] = static_cast<char>(byte);
      escape_length = 1;
    }
    if (written + escape_length > capacity) break;
    std::memcpy(out + written, escape, escape_length);
    written += escape_length;
  }
  return written;
}

}  // namespace

Log* Log::m_logInstance = nullptr;

Log* Log::GetInstance() {
  if (m_logInstance == nullptr) m_logInstance = new Log(ARDO_LOG_DIR "/ardocert.log");
  return m_logInstance;
}

Log::Log(std::string logFilePath) : m_logFilePath(std::move(logFilePath)) {}

void Log::WriteLine(const char* format, ...) noexcept {
  if (format == nullptr) return;
  char formatted_line[kLineBufferSize];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(formatted_line, kLineBufferSize, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  std::size_t length = static_cast<std::size_t>(formatted);
  if (length > kLineBufferSize - 1) length = kLineBufferSize - 1;

  // The arguments are often page text: escaped, one call is exactly one line.
  // One byte past the escaped text takes the line feed, so the line goes out
  // in a single append.
  char line[kLineBufferSize];
  length = EscapeLine(formatted_line, length, line, kLineBufferSize - 1);
  line[length] = '\n';

  const int fd = OpenLogFile(m_logFilePath.c_str());
  if (fd < 0) return;
  WriteAll(fd, line, length + 1);
  close(fd);
}
