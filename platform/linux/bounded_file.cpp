#include "platform/linux/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ardo::platform_linux {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

std::optional<BoundedText> ReadBoundedFile(const std::string& path, std::size_t max_bytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;

  BoundedText result;
  // procfs produces its text in pieces: read until end of file or the bound,
  // then one byte more to tell whether anything was left.
  constexpr std::size_t kChunk = 4096;
  for (;;) {
    const std::size_t room = max_bytes - result.text.size();
    const std::size_t want = room == 0 ? 1 : std::min(room, kChunk);
    char buffer[kChunk];
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    if (room == 0) {
      result.truncated = true;
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(got));
  }
  return result;
}

}  // namespace ardo::platform_linux
