// Byte strings of the service and their text forms: upper-case hexadecimal
// as the password plug-in writes it, Base64 as the certificate plug-in does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardo::service {

using Bytes = std::vector<unsigned char>;

std::string ToHex(const unsigned char* data, std::size_t length);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
// Strict: an even number of hexadecimal digits (either case), nothing else.
std::optional<Bytes> FromHex(std::string_view text);

std::string ToBase64(const Bytes& bytes);
// Strict: whole groups, the standard alphabet, "=" only at the end.
std::optional<Bytes> FromBase64(std::string_view text);

// A certificate serial number as the service writes it: decimal digits and
// nothing else (no sign, no space), at most 2^64 - 1.
std::optional<std::uint64_t> ParseSerial(std::string_view text);

// A byte string that holds a secret: wiped when it goes away. It is sized
// once and never grows, so no copy is left behind in freed memory.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t length = 0) : bytes_(length) {}
  ~WipedBytes();
  WipedBytes(WipedBytes&& other) noexcept = default;
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return length_ == kWhole ? bytes_.size() : length_; }
  // Uses only the first `length` bytes from now on (at most the size).
  void Shorten(std::size_t length) { length_ = length < bytes_.size() ? length : bytes_.size(); }

 private:
  static constexpr std::size_t kWhole = ~std::size_t{0};
  Bytes bytes_;
  std::size_t length_ = kWhole;
};

// Cryptographically strong random bytes (OpenSSL's generator); throws on failure.
Bytes RandomBytes(std::size_t count);
// A random number of 64 bits, never zero.
std::uint64_t RandomNonZero64();

}  // namespace ardo::service
