// Byte strings of the service and their text forms: upper-case hexadecimal
// as the password plug-in writes it, Base64 as the certificate plug-in does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wiped_buffer.h"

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

// Room for a secret of `capacity` bytes, zeroed, the first `length` of them
// in use, wiped when it goes away; throws std::bad_alloc, like every other
// allocation of the service, when the memory cannot be had.
WipedBuffer<unsigned char> NewWipedBytes(std::size_t length, std::size_t capacity);
inline WipedBuffer<unsigned char> NewWipedBytes(std::size_t length) {
  return NewWipedBytes(length, length);
}

// Cryptographically strong random bytes (OpenSSL's generator); throws on failure.
Bytes RandomBytes(std::size_t count);
// The same, for a secret.
WipedBuffer<unsigned char> RandomWipedBytes(std::size_t count);
// A random number of 64 bits, never zero.
std::uint64_t RandomNonZero64();

}  // namespace ardo::service
