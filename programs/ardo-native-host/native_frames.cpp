/*
 * Turns the byte stream of a file descriptor into length-prefixed messages and back. Read takes
 * the four-byte length first, then either fills the caller's string or drains an oversized body,
 * so that the next call starts at a header again. WriteFrame joins length and body in one buffer
 * and loops until the kernel has taken it all.
 */
#include "programs/ardo-native-host/native_frames.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/secure_wipe.h"

namespace ardo::native_host {

bool FrameReader::ReadExactly(char* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd_, into + done, count - done);
    // A signal can interrupt the call before any byte moves, so it is tried again; a return of 0
    // means end of stream and fails like an error.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool FrameReader::Skip(size_t count) {
  std::array<char, 16384> scratch{};
  while (count > 0) {
    // A body of 40000 bytes is drained as 16384, 16384 and 7232.
    size_t chunk = count < scratch.size() ? count : scratch.size();
    if (!ReadExactly(scratch.data(), chunk)) return false;
    count -= chunk;
  }
  SecureWipe(scratch.data(), scratch.size());
  return true;
}

FrameRead FrameReader::Read(std::string* message) {
  if (message->capacity() < max_bytes_) message->reserve(max_bytes_);
  message->clear();
  std::array<char, sizeof(uint32_t)> header{};
  if (!ReadExactly(header.data(), header.size())) return FrameRead::kEnd;
  uint32_t length = 0;
  std::memcpy(&length, header.data(), sizeof length);
  if (length > max_bytes_) {
    skipped_length_ = length;
    return Skip(length) ? FrameRead::kTooLarge : FrameRead::kEnd;
  }
  // This stays within the capacity reserved above, so the storage does not move.
  message->resize(length);
  if (!ReadExactly(message->data(), length)) {
    SecureWipe(message->data(), message->size());
    message->clear();
    return FrameRead::kEnd;
  }
  return FrameRead::kMessage;
}

bool WriteFrame(int fd, std::string_view message) {
  if (message.size() > kMaxOutgoingFrameBytes) return false;
  auto length = static_cast<uint32_t>(message.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(message);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t wrote = write(fd, frame.data() + done, frame.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace ardo::native_host
