/*
 * Computes SHA-1 over a message that arrives in pieces, keeping all progress in the caller's
 * context. A message runs through sha1_reset, any number of sha1_input calls and then sha1_result,
 * which pads and finishes it. Input passes through Absorb, which tops up the partly filled block
 * and hands whole blocks to Compress; that picks the portable or the SHA-instruction block
 * function once per process. The error and computed fields steer later calls, so a recorded error
 * blocks both input and result until the next reset.
 */
#include "crypto/sha1.h"

#include "crypto/sha1_internal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ARDO_SHA1_HAVE_SHA_NI 1
#endif

namespace {

// The header gives the array size as a literal, while the copies below rely on the constant; the
// two must stay equal.
static_assert(sizeof(SHA1_CONTEXT::block) == SHA1_BLOCK_BYTES);

using CompressFunction = void (*)(std::uint32_t* hash, const std::uint8_t* data,
                                  std::size_t blocks);

// Each byte is widened before shifting, so a first byte of 0x80 or more cannot run into the sign
// bit of int. Bytes 61 62 63 80 give 0x61626380.
std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

namespace sha1_internal {

// FIPS 180-1 block processing, with the 80-word schedule kept as a ring of 16.
void CompressPortable(std::uint32_t* hash, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += SHA1_BLOCK_BYTES) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(data + 4 * t);
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
    // Word t is built from words t-3, t-8, t-14 and t-16, which modulo 16 are slots t+13, t+8, t+2
    // and t. For t = 16 these are slots 13, 8, 2 and 0, and the result replaces slot 0, the
    // oldest. It must run once for each t, in rising order.
    auto schedule = [&w](int t) {
      const std::uint32_t word =
          std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = word;
      return word;
    };
    // The assignments run from e back to a so that each variable is read before it is overwritten.
    auto step = [&](std::uint32_t f, std::uint32_t k, std::uint32_t word) {
      const std::uint32_t temp = std::rotl(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = temp;
    };
    for (int t = 0; t < 16; ++t) step((b & c) | (~b & d), K[0], w[t]);
    for (int t = 16; t < 20; ++t) step((b & c) | (~b & d), K[0], schedule(t));
    for (int t = 20; t < 40; ++t) step(b ^ c ^ d, K[1], schedule(t));
    for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), K[2], schedule(t));
    for (int t = 60; t < 80; ++t) step(b ^ c ^ d, K[3], schedule(t));
    // The block's result is added to the chaining values modulo 2^32, which links it to the blocks
    // before it.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
  }
}

#if defined(ARDO_SHA1_HAVE_SHA_NI)

// Lets these functions use the instructions without building the whole file for them. They may
// therefore run only after CpuHasShaNi has returned true.
#define ARDO_SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds (g = 0..19) with the CPU's SHA instructions. The
// message words live in msg[0..3] (group g uses msg[g % 4]) and the two E
// registers alternate between groups.
template <int g>
ARDO_SHA_NI_TARGET inline void ShaNiGroup(__m128i& abcd, __m128i (&e)[2], __m128i (&msg)[4],
                                          const std::uint8_t* data, __m128i byte_swap) {
  __m128i& e_now = e[g % 2];
  if constexpr (g < 4) {
    msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                              byte_swap);
  }
  // Group 0 adds the plain E. Later groups find an earlier abcd in e_now, and sha1nexte rotates
  // its A by 30 to get the E that is due now.
  if constexpr (g == 0) {
    e_now = _mm_add_epi32(e_now, msg[0]);
  } else {
    e_now = _mm_sha1nexte_epu32(e_now, msg[g % 4]);
  }
  // Saved before the rounds change it, because this A becomes E four rounds later.
  e[(g + 1) % 2] = abcd;
  if constexpr (g >= 3 && g <= 18)
    msg[(g + 1) % 4] = _mm_sha1msg2_epu32(msg[(g + 1) % 4], msg[g % 4]);
  // The last argument selects function and constant, and changes every five groups: group 7 covers
  // rounds 28 to 31 and uses 7 / 5 = 1.
  abcd = _mm_sha1rnds4_epu32(abcd, e_now, g / 5);
  if constexpr (g >= 1 && g <= 16)
    msg[(g + 3) % 4] = _mm_sha1msg1_epu32(msg[(g + 3) % 4], msg[g % 4]);
  // Each later message register is prepared over three groups. Words 16 to 19 start with msg1 in
  // group 1, take this xor in group 2 and are finished by msg2 in group 3. The bounds on g stop
  // the work once group 19 has its words.
  if constexpr (g >= 2 && g <= 17) msg[(g + 2) % 4] = _mm_xor_si128(msg[(g + 2) % 4], msg[g % 4]);
}

template <int... groups>
ARDO_SHA_NI_TARGET inline void ShaNiBlock(__m128i& abcd, __m128i (&e)[2], __m128i (&msg)[4],
                                          const std::uint8_t* data, __m128i byte_swap,
                                          std::integer_sequence<int, groups...>) {
  (ShaNiGroup<groups>(abcd, e, msg, data, byte_swap), ...);
}

ARDO_SHA_NI_TARGET void CompressShaNi(std::uint32_t* hash, const std::uint8_t* data,
                                      std::size_t blocks) {
  // Reverses all 16 bytes, which turns the words big-endian and also puts the first word in the
  // top lane.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // abcd holds A in its top lane; E rides in the top lane of e[0].
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
  __m128i e_start = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += SHA1_BLOCK_BYTES) {
    const __m128i abcd_saved = abcd;
    __m128i e[2] = {e_start, _mm_setzero_si128()};
    __m128i msg[4];
    ShaNiBlock(abcd, e, msg, data, byte_swap, std::make_integer_sequence<int, 20>{});
    // Group 19 left the abcd from before its rounds in e[0]; its A rotated by 30 is the final E,
    // and the old E is added in the same step.
    e_start = _mm_sha1nexte_epu32(e[0], e_start);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
  hash[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e_start, 3));
}

bool CpuHasShaNi() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  // The SHA flag sits in leaf 7, which older CPUs lack; the call then returns 0. SSSE3 and SSE4.1
  // are needed too, for the byte shuffle and the lane extract.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#else

void CompressShaNi(std::uint32_t* hash, const std::uint8_t* data, std::size_t blocks) {
  CompressPortable(hash, data, blocks);
}
bool CpuHasShaNi() { return false; }

#endif  // ARDO_SHA1_HAVE_SHA_NI

}  // namespace sha1_internal

namespace {

// Whole blocks into the chaining values, with the SHA instructions when the
// CPU has them. Both paths compute the same FIPS 180-1 function.
void Compress(std::uint32_t* hash, const std::uint8_t* data, std::size_t blocks) {
  // Initialised on the first call only, so the CPU is queried once, and C++ makes that
  // initialisation thread-safe.
  static const CompressFunction compress =
      sha1_internal::CpuHasShaNi() ? sha1_internal::CompressShaNi : sha1_internal::CompressPortable;
  compress(hash, data, blocks);
}

void SHA1ProcessMessageBlock(SHA1_CONTEXT* context) {
  Compress(context->hash, context->block, 1);
  context->block_index = 0;
}

void SHA1PadMessage(SHA1_CONTEXT* context) {
  const int i = context->block_index;
  context->block[i] = 0x80;
  // The marker byte and the 8-byte length need 9 bytes, so index 55 is the last that fits: 55 + 1
  // + 8 = 64. From 56 on, the length goes into a second block that is otherwise zero.
  if (i > 55) {
    std::fill(context->block + i + 1, context->block + 64, std::uint8_t{0});
    SHA1ProcessMessageBlock(context);
    std::fill(context->block, context->block + 56, std::uint8_t{0});
  } else {
    std::fill(context->block + i + 1, context->block + 56, std::uint8_t{0});
  }
  for (int byte = 0; byte < 8; ++byte) {
    context->block[56 + byte] = static_cast<std::uint8_t>(context->bit_count >> (56 - 8 * byte));
  }
  SHA1ProcessMessageBlock(context);
}

// Absorbs bytes that cannot make bit_count wrap to zero. Equivalent, field by
// field (block included), to storing them one at a time and processing the
// block whenever it fills; whole blocks are hashed straight from the input.
void Absorb(SHA1_CONTEXT* context, const std::uint8_t* data, std::size_t length) {
  context->bit_count += 8 * static_cast<std::uint64_t>(length);
  std::size_t index = static_cast<std::size_t>(context->block_index);
  // With 10 bytes waiting and 200 arriving, 54 complete the block, two whole blocks are hashed
  // from the input and 18 bytes are left to store.
  if (index != 0 || length < SHA1_BLOCK_BYTES) {
    const std::size_t fill = std::min(SHA1_BLOCK_BYTES - index, length);
    std::memcpy(context->block + index, data, fill);
    index += fill;
    data += fill;
    length -= fill;
    if (index == SHA1_BLOCK_BYTES) {
      Compress(context->hash, context->block, 1);
      index = 0;
    }
  }
  if (length >= SHA1_BLOCK_BYTES) {
    const std::size_t blocks = length / SHA1_BLOCK_BYTES;
    Compress(context->hash, data, blocks);
    const std::size_t whole = blocks * SHA1_BLOCK_BYTES;
    // Byte-by-byte storing would leave the last whole block here, with the tail then written over
    // its front; this copy keeps the unused bytes the same.
    std::memcpy(context->block, data + whole - SHA1_BLOCK_BYTES, SHA1_BLOCK_BYTES);
    data += whole;
    length -= whole;
  }
  std::memcpy(context->block + index, data, length);
  context->block_index = static_cast<std::int16_t>(index + length);
}

}  // namespace

int sha1_reset(SHA1_CONTEXT* context) {
  if (context == nullptr) return SHA1_NULL;
  context->bit_count = 0;
  context->block_index = 0;
  std::copy(sha_const_key.begin(), sha_const_key.end(), context->hash);
  context->computed = 0;
  context->error = 0;
  return SHA1_SUCCESS;
}

int sha1_input(SHA1_CONTEXT* context, const unsigned char* data, unsigned int length) {
  if (length == 0) return SHA1_SUCCESS;
  if (context == nullptr || data == nullptr) return SHA1_NULL;
  if (context->computed != 0) {
    // Once recorded, the code also makes sha1_result return 3, although the digest was already
    // computed.
    context->error = SHA1_STATE_ERROR;
    return SHA1_STATE_ERROR;
  }
  if (context->error != 0) return context->error;

  // The count wraps to exactly zero only from a multiple of 8, after
  // (2^64 - bit_count) / 8 more bytes (2^61 from zero).
  std::uint64_t bytes_to_wrap = UINT64_MAX;
  // A count of 2^64 - 800 has 100 bytes to go. Any other remainder modulo 8 never reaches zero,
  // and UINT64_MAX is above every possible length.
  if (context->bit_count % 8 == 0) {
    bytes_to_wrap =
        context->bit_count == 0 ? (std::uint64_t{1} << 61) : (0 - context->bit_count) / 8;
  }
  if (length < bytes_to_wrap) {
    Absorb(context, data, length);
    return SHA1_SUCCESS;
  }
  // The byte that wraps the count is stored, then absorption stops before its
  // block would be processed.
  Absorb(context, data, static_cast<std::size_t>(bytes_to_wrap - 1));
  // Absorb leaves at most 63 bytes waiting, so there is room for this one. block_index may now be
  // 64, which is harmless only because the recorded error keeps later calls from using it before a
  // reset.
  context->block[context->block_index] = data[bytes_to_wrap - 1];
  ++context->block_index;
  context->bit_count += 8;
  context->error = SHA1_NULL;
  return SHA1_NULL;
}

int sha1_result(SHA1_CONTEXT* context, unsigned char* digest) {
  if (context == nullptr || digest == nullptr) return SHA1_NULL;
  if (context->error != 0) return context->error;
  if (context->computed == 0) {
    SHA1PadMessage(context);
    std::fill(std::begin(context->block), std::end(context->block), std::uint8_t{0});
    context->bit_count = 0;
    context->computed = 1;
  }
  // hash is kept after finishing, so a repeated call writes the digest from it without padding
  // again. A word 0x67452301 comes out as 67 45 23 01.
  for (int word = 0; word < 5; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      digest[4 * word + byte] = static_cast<unsigned char>(context->hash[word] >> (24 - 8 * byte));
    }
  }
  return SHA1_SUCCESS;
}
