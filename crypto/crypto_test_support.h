// Test-only helpers of the crypto tests: vector files, hex text and a
// reproducible byte source. Not part of any library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline std::string TestDataPath(const std::string& name) {
  return std::string(ARDO_SOURCE_DIR) + "/crypto/testdata/" + name;
}

// Hex text (either case) to bytes; "-" stands for the empty string.
inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  if (text == "-") return bytes;
  EXPECT_EQ(text.size() % 2, 0u) << text;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// The whitespace-separated fields of every line that is neither empty nor a
// "#" comment.
inline std::vector<std::vector<std::string>> ReadVectorFile(const std::string& name) {
  std::ifstream file(TestDataPath(name));
  EXPECT_TRUE(file.is_open()) << TestDataPath(name);
  std::vector<std::vector<std::string>> records;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> record;
    for (std::string field; fields >> field;) record.push_back(field);
    records.push_back(record);
  }
  EXPECT_FALSE(records.empty()) << name;
  return records;
}

// A fixed-seed source, so that a failure can be replayed.
class RandomBytes {
 public:
  explicit RandomBytes(std::uint32_t seed) : engine_(seed) {}
  Bytes Next(std::size_t length) {
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(engine_());
    return bytes;
  }
  std::size_t Below(std::size_t bound) { return engine_() % bound; }

 private:
  std::mt19937 engine_;
};

}  // namespace crypto_test
