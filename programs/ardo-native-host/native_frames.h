// The browsers' native messaging frames: each message is a 32-bit length in
// the machine's byte order, then that many bytes of UTF-8 JSON. Read with
// read(2) into a buffer of the reader's own, never more than one bounded
// message at a time: a frame announcing more than the limit is read through
// and dropped, so a browser (or a page behind it) cannot exhaust the host's
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ardo::native_host {

// What the host accepts from the browser. The browsers allow far larger
// messages towards a host; none of ours comes near this.
inline constexpr size_t kMaxIncomingFrameBytes = size_t{1} << 20;
// What Chromium accepts from a host; Firefox accepts the same.
inline constexpr size_t kMaxOutgoingFrameBytes = size_t{1} << 20;

enum class FrameRead {
  kMessage,   // *message holds the next message
  kTooLarge,  // the frame announced more than the limit; its bytes were skipped
  kEnd,       // the browser closed the connection (or a read failed, or it ended mid-frame)
};

class FrameReader {
 public:
  explicit FrameReader(int fd, size_t max_bytes = kMaxIncomingFrameBytes)
      : fd_(fd), max_bytes_(max_bytes) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads the next frame. *message's storage is reserved once at the limit,
  // so that it never moves; the caller wipes it after use.
  FrameRead Read(std::string* message);
  // The length the last kTooLarge frame announced.
  uint32_t skipped_length() const { return skipped_length_; }

 private:
  bool ReadExactly(char* into, size_t count);
  bool Skip(size_t count);

  int fd_;
  size_t max_bytes_;
  uint32_t skipped_length_ = 0;
};

// Writes one frame (length, then bytes) to fd, retrying short writes. False
// when the message is over kMaxOutgoingFrameBytes (nothing is written) or
// the write failed.
bool WriteFrame(int fd, std::string_view message);

}  // namespace ardo::native_host
