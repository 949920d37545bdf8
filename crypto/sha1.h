// SHA-1 (FIPS 180-1) behind a reset/input/result interface with numeric
// result codes. The context is owned by the caller; nothing is allocated.
#pragma once

#include <array>
#include <cstdint>

// The four step constants, in step order (steps 0-19, 20-39, 40-59, 60-79).
inline constexpr std::array<std::uint32_t, 4> K = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu,
                                                   0xCA62C1D6u};
// The initial chaining values H0 to H4.
inline constexpr std::array<std::uint32_t, 5> sha_const_key = {
    0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline constexpr int SHA1_DIGEST_BYTES = 20;
inline constexpr int SHA1_BLOCK_BYTES = 64;

// Result codes. 1 is also recorded in `error` when bit_count overflows; 3 is
// recorded when input is offered after the digest was computed.
inline constexpr int SHA1_SUCCESS = 0;
inline constexpr int SHA1_NULL = 1;
inline constexpr int SHA1_STATE_ERROR = 3;

struct SHA1_CONTEXT {
  std::uint64_t bit_count;   // message length absorbed so far, in bits
  std::uint32_t hash[5];     // H0..H4
  std::int32_t computed;     // 1 once the digest has been finalised
  std::int32_t error;        // 0, or the sticky code returned until sha1_reset
  std::int16_t block_index;  // bytes waiting in block (0..63 between calls)
  std::uint8_t block[64];    // the message block being filled
};

// Returns 1 for a null context; otherwise starts a new message and returns 0.
// The bytes of block are left as they are.
int sha1_reset(SHA1_CONTEXT* context);

// Absorbs length bytes. Checks, in order: length 0 returns 0; a null context
// or data returns 1; after sha1_result records and returns 3; a recorded
// error is returned. An overflow of bit_count records and returns 1 at once.
int sha1_input(SHA1_CONTEXT* context, const unsigned char* data, unsigned int length);

// Writes the 20-byte digest (H0..H4, each most significant byte first).
// Returns 1 for a null pointer, else a recorded error, else 0. The first call pads
// and finishes the message, then zeroes block and bit_count; later calls
// write the same digest again.
int sha1_result(SHA1_CONTEXT* context, unsigned char* digest);
