/*
 * Converts bytes to and from hex and Base64 text, draws random bytes from OpenSSL, and reads
 * decimal serial numbers. The functions that read text are strict: anything that does not fit as a
 * whole gives nullopt, not a partial result. A failed allocation or random source throws instead.
 */
#include "service/bytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <new>
#include <stdexcept>

namespace ardo::service {

std::string ToHex(const unsigned char* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<Bytes> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1F" gives 1 * 16 + 15 = 31; either case of letter is accepted.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

std::string ToBase64(const Bytes& bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends. Five bytes need 4 * 2 + 1 = 9, and
  // the resize below leaves 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<Bytes> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock skips leading and trailing blanks and does not report
  // padding; check the alphabet and where "=" stands ourselves.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // "=" may stand only in the last two places, and the branch below refuses a letter after
      // one: "Q===" and "QQ=A" both fail.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!letter || padding != 0) {
      return std::nullopt;
    }
  }
  Bytes bytes(text.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts three bytes for every four characters, padding included: "QQ==" gives
  // 3, less 2 for the padding, leaving 1.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

WipedBuffer<unsigned char> NewWipedBytes(std::size_t length, std::size_t capacity) {
  WipedBuffer<unsigned char> bytes(length, capacity);
  // Callers get a buffer they can write to or an exception, so they need no null check of their
  // own.
  if (bytes.data() == nullptr) throw std::bad_alloc();
  return bytes;
}

Bytes RandomBytes(std::size_t count) {
  Bytes bytes(count);
  // The vector starts as zeros, so an unnoticed failure would hand out predictable bytes.
  if (count != 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

WipedBuffer<unsigned char> RandomWipedBytes(std::size_t count) {
  auto bytes = NewWipedBytes(count);
  if (count != 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

std::uint64_t RandomNonZero64() {
  for (;;) {
    const Bytes bytes = RandomBytes(8);
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    // Drawing again on zero, rather than substituting a fixed number, keeps all other values
    // equally likely.
    if (value != 0) return value;
  }
}

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t serial = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), serial);
  // Overflow is reported as a failure: 18446744073709551616, one above the 64-bit maximum, is
  // refused. Leading zeros are accepted, so "007" gives 7.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return serial;
}

}  // namespace ardo::service
