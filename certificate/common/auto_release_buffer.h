// Owner of one heap array (new T[]), released on every path of its user.
// The plug-in uses two instances: AutoReleaseBuffer<char> (text, the default)
// and AutoReleaseBuffer<unsigned char> (bytes).
#pragma once

#include <cstddef>

template <typename T = char>
class AutoReleaseBuffer {
 public:
  explicit AutoReleaseBuffer(T* buffer = nullptr) noexcept : buffer_(buffer) {}
  ~AutoReleaseBuffer() { delete[] buffer_; }

  AutoReleaseBuffer(const AutoReleaseBuffer&) = delete;
  AutoReleaseBuffer& operator=(const AutoReleaseBuffer&) = delete;

  // Releases the array held (if any), then owns buffer. Giving it the array it
  // already holds keeps that array.
  AutoReleaseBuffer& operator=(T* buffer) noexcept {
    if (buffer != buffer_) {
      delete[] buffer_;
      buffer_ = buffer;
    }
    return *this;
  }

  T* GetBuffer() const noexcept { return buffer_; }
  T& operator[](std::size_t index) const noexcept { return buffer_[index]; }

 private:
  T* buffer_;
};
