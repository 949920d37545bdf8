// Owner of one heap array (new T[]), released on every path of its user.
// The plug-in uses two instances: AutoReleaseBuffer<char> (text, the default)
// and AutoReleaseBuffer<unsigned char> (bytes).
#pragma once

#include <cstddef>

template <typename T = char>
class AutoReleaseBuffer {
 public:
  explicit AutoReleaseBuffer(T* buffer = nullptr) noexcept : m_buffer(buffer) {}
  ~AutoReleaseBuffer() { delete[] m_buffer; }

  AutoReleaseBuffer(const AutoReleaseBuffer&) = delete;
  AutoReleaseBuffer& operator=(const AutoReleaseBuffer&) = delete;

  // Releases the array held (if any), then owns buffer. Giving it the array it
  // already holds keeps that array.
  AutoReleaseBuffer& operator=(T* buffer) noexcept {
    if (buffer != m_buffer) {
      delete[] m_buffer;
      m_buffer = buffer;
    }
    return *this;
  }

  T* GetBuffer() const noexcept { return m_buffer; }
  T& operator[](std::size_t index) const noexcept { return m_buffer[index]; }

 private:
  T* m_buffer;
};
