// MD5 (RFC 1321) with the RFC's init/update/final interface. The context is
// owned by the caller; nothing is allocated and nothing can fail on valid
// pointers.
#pragma once

#include <array>
#include <cstdint>

// The padding block: 0x80 followed by 63 zero bytes.
inline constexpr std::array<unsigned char, 64> PADDING = [] {
  std::array<unsigned char, 64> block{};
  block[0] = 0x80;
  return block;
}();

inline constexpr int MD5_DIGEST_BYTES = 16;

struct MD5_CTX {
  std::uint32_t state[4];    // chaining values A, B, C, D
  std::uint32_t count[2];    // message length in bits modulo 2^64, low word first
  unsigned char buffer[64];  // the input block being filled
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
// Writes the digest and then overwrites the whole context with zeros: it must
// be initialised again before reuse.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
