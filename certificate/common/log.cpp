#include "certificate/common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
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

}  // namespace

Log* Log::m_logInstance = nullptr;

Log* Log::GetInstance() {
  if (m_logInstance == nullptr) m_logInstance = new Log(ARDO_LOG_DIR "/ardocert.log");
  return m_logInstance;
}

Log::Log(std::string logFilePath) : m_logFilePath(std::move(logFilePath)) {}

void Log::WriteLine(const char* format, ...) noexcept {
  if (format == nullptr) return;
  // One byte past the formatter's buffer takes the line feed, so the line goes
  // out in a single append.
  char line[kLineBufferSize + 1];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(line, kLineBufferSize, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  std::size_t length = static_cast<std::size_t>(formatted);
  if (length > kLineBufferSize - 1) length = kLineBufferSize - 1;
  line[length] = '\n';

  const int fd = OpenLogFile(m_logFilePath.c_str());
  if (fd < 0) return;
  WriteAll(fd, line, length + 1);
  close(fd);
}
