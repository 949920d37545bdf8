// The holder of memory that holds a secret, in the plug-ins, the hosts and
// the service: its bytes are wiped with SecureWipe when the holder goes away,
// on every path of its user, and whenever they stop being in use. It is never copied, and it
// never reallocates, so no copy of the bytes is left behind.
//   WipedBuffer<unsigned char, 2048> scratch;  // fixed size, in place; never moved
//   WipedBuffer<char> text(length);            // size known at run time, on the heap
//   WipedBuffer<char> typed(0, capacity);      // filled later with Append, up to capacity
// The heap form moves (the moved-from holder is left empty) and shrinks
// (Shrink), and appends within the capacity it was made with (Append).
// Its data() is nullptr (and size() 0) when the memory could not be had;
// its user reports that as its own failure.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "base/secure_wipe.h"

namespace ardo {

template <typename T, std::size_t N = std::dynamic_extent>
class WipedBuffer {
 public:
  WipedBuffer() = default;
  ~WipedBuffer() { Wipe(); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  T* data() noexcept { return bytes_.data(); }
  const T* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  void Wipe() noexcept { SecureWipe(bytes_.data(), sizeof bytes_); }

 private:
  std::array<T, N> bytes_{};
};

template <typename T>
class WipedBuffer<T, std::dynamic_extent> {
 public:
  WipedBuffer() noexcept = default;
  // `size` elements, all in use, zeroed.
  explicit WipedBuffer(std::size_t size) : WipedBuffer(size, size) {}
  // Room for `capacity` elements (zeroed), the first `size` of them in use
  // (size is cut to capacity).
  WipedBuffer(std::size_t size, std::size_t capacity) : bytes_(new (std::nothrow) T[capacity]()) {
    if (bytes_ == nullptr) return;
    capacity_ = capacity;
    size_ = std::min(size, capacity);
  }
  ~WipedBuffer() { Release(); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  // The memory itself changes hands: no byte is copied.
  WipedBuffer(WipedBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  WipedBuffer& operator=(WipedBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      bytes_ = std::move(other.bytes_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }

  T* data() const noexcept { return bytes_.get(); }
  // The elements in use.
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Keeps the first `size` elements in use (never more than are) and wipes
  // the rest, in place.
  void Shrink(std::size_t size) noexcept {
    if (size >= size_) return;
    SecureWipe(bytes_.get() + size, (capacity_ - size) * sizeof(T));
    size_ = size;
  }
  // Copies `more` in after the elements in use. False, and nothing changed,
  // when they would not fit in the capacity.
  bool Append(std::span<const T> more) noexcept {
    if (more.size() > capacity_ - size_) return false;
    std::copy(more.begin(), more.end(), bytes_.get() + size_);
    size_ += more.size();
    return true;
  }
  // Wipes every element; none is in use then.
  void Wipe() noexcept {
    if (bytes_ != nullptr) SecureWipe(bytes_.get(), capacity_ * sizeof(T));
    size_ = 0;
  }

 private:
  void Release() noexcept {
    Wipe();
    bytes_.reset();
    capacity_ = 0;
  }

  std::unique_ptr<T[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ardo
