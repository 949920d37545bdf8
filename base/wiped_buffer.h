// The plug-ins' holder of memory that holds a secret: its bytes are wiped
// with SecureWipe when the holder goes away, on every path of its user.
// It is neither copied nor moved, so no copy of the bytes is left behind.
//   WipedBuffer<unsigned char, 2048> scratch;  // fixed size, in place
//   WipedBuffer<char> text(length);            // size known at run time, on the heap
// The heap form's data() is nullptr (and size() 0) when the memory could not
// be had; its user reports that as its own failure.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

#include "base/secure_wipe.h"

namespace ardo {

template <typename T, std::size_t N = std::dynamic_extent>
class WipedBuffer {
 public:
  WipedBuffer() = default;
  ~WipedBuffer() { SecureWipe(bytes_.data(), sizeof bytes_); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  T* data() noexcept { return bytes_.data(); }
  const T* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }

 private:
  std::array<T, N> bytes_{};
};

template <typename T>
class WipedBuffer<T, std::dynamic_extent> {
 public:
  explicit WipedBuffer(std::size_t size) : bytes_(new (std::nothrow) T[size]()) {
    if (bytes_ != nullptr) size_ = size;
  }
  ~WipedBuffer() {
    if (bytes_ != nullptr) SecureWipe(bytes_.get(), size_ * sizeof(T));
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  T* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::unique_ptr<T[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace ardo
