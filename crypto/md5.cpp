/*
 * Computes MD5 incrementally. The context carries the chaining state, the bit count and an
 * unfinished block from call to call; MD5Update completes that block, hashes further whole blocks
 * directly from the caller's memory and keeps the remainder. MD5Final sends the padding and the
 * length through MD5Update as if they were data, then reads the digest from the state. A context
 * must pass through MD5Init before its first update.
 */
#include "crypto/md5.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "base/secure_wipe.h"

namespace {

void MD5_memcpy(unsigned char* output, const unsigned char* input, std::size_t length) {
  if (length != 0) std::memcpy(output, input, length);  // input may be null when empty
}

// Words to bytes and bytes to words, least significant byte first.
void Encode(unsigned char* output, const std::uint32_t* input, std::size_t length) {
  // length counts bytes and must be a multiple of 4. The word 0x67452301 comes out as 01 23 45 67.
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i]);
    output[j + 1] = static_cast<unsigned char>(input[i] >> 8);
    output[j + 2] = static_cast<unsigned char>(input[i] >> 16);
    output[j + 3] = static_cast<unsigned char>(input[i] >> 24);
  }
}

// Builds each word from single bytes, so input needs no alignment and the machine's byte order
// does not matter. Widening before the shift keeps a top byte of 0x80 or more from being shifted
// into the sign bit of an int.
void Decode(std::uint32_t* output, const unsigned char* input, std::size_t length) {
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    output[i] = std::uint32_t{input[j]} | (std::uint32_t{input[j + 1]} << 8) |
                (std::uint32_t{input[j + 2]} << 16) | (std::uint32_t{input[j + 3]} << 24);
  }
}

// The four rounds' step: a = b + ((a + f(b, c, d) + x + t) <<< s). G and I are
// written in forms that add or combine independent terms, which keeps the
// dependency chain short; they compute the RFC's functions exactly.
template <int s>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  // Takes the bit of c where b is 1 and the bit of d where b is 0, like (b & c) | (~b & d) with
  // one operation fewer.
  a += x + t + (d ^ (b & (c ^ d)));
  a = std::rotl(a, s) + b;
}
template <int s>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  // (b & d) | (c & ~d): the two terms have no bit in common, so | is +.
  a += x + t + (c & ~d);
  a += b & d;
  a = std::rotl(a, s) + b;
}
template <int s>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  a += x + t + (b ^ c ^ d);
  a = std::rotl(a, s) + b;
}
template <int s>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, std::uint32_t t) {
  a += x + t + (c ^ (b | ~d));
  a = std::rotl(a, s) + b;
}

// Hashes whole blocks into state. The 16-word copy of the message is
// overwritten with zeros before returning.
void TransformBlocks(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
  std::uint32_t x[16];
  for (; count > 0; --count, blocks += 64) {
    Decode(x, blocks, 64);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The arguments rotate instead of the values: the variable one step updates is the second
    // argument of the next. Each step therefore needs the result before it, and the order is
    // fixed.
    StepF<7>(a, b, c, d, x[0], 0xd76aa478);
    StepF<12>(d, a, b, c, x[1], 0xe8c7b756);
    StepF<17>(c, d, a, b, x[2], 0x242070db);
    StepF<22>(b, c, d, a, x[3], 0xc1bdceee);
    StepF<7>(a, b, c, d, x[4], 0xf57c0faf);
    StepF<12>(d, a, b, c, x[5], 0x4787c62a);
    StepF<17>(c, d, a, b, x[6], 0xa8304613);
    StepF<22>(b, c, d, a, x[7], 0xfd469501);
    StepF<7>(a, b, c, d, x[8], 0x698098d8);
    StepF<12>(d, a, b, c, x[9], 0x8b44f7af);
    StepF<17>(c, d, a, b, x[10], 0xffff5bb1);
    StepF<22>(b, c, d, a, x[11], 0x895cd7be);
    StepF<7>(a, b, c, d, x[12], 0x6b901122);
    StepF<12>(d, a, b, c, x[13], 0xfd987193);
    StepF<17>(c, d, a, b, x[14], 0xa679438e);
    StepF<22>(b, c, d, a, x[15], 0x49b40821);

    // Word order of this round: start at 1 and add 5 modulo 16, so 11 is followed by 0.
    StepG<5>(a, b, c, d, x[1], 0xf61e2562);
    StepG<9>(d, a, b, c, x[6], 0xc040b340);
    StepG<14>(c, d, a, b, x[11], 0x265e5a51);
    StepG<20>(b, c, d, a, x[0], 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x[5], 0xd62f105d);
    StepG<9>(d, a, b, c, x[10], 0x02441453);
    StepG<14>(c, d, a, b, x[15], 0xd8a1e681);
    StepG<20>(b, c, d, a, x[4], 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x[9], 0x21e1cde6);
    StepG<9>(d, a, b, c, x[14], 0xc33707d6);
    StepG<14>(c, d, a, b, x[3], 0xf4d50d87);
    StepG<20>(b, c, d, a, x[8], 0x455a14ed);
    StepG<5>(a, b, c, d, x[13], 0xa9e3e905);
    StepG<9>(d, a, b, c, x[2], 0xfcefa3f8);
    StepG<14>(c, d, a, b, x[7], 0x676f02d9);
    StepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

    // Here the index starts at 5 and advances by 3 modulo 16.
    StepH<4>(a, b, c, d, x[5], 0xfffa3942);
    StepH<11>(d, a, b, c, x[8], 0x8771f681);
    StepH<16>(c, d, a, b, x[11], 0x6d9d6122);
    StepH<23>(b, c, d, a, x[14], 0xfde5380c);
    StepH<4>(a, b, c, d, x[1], 0xa4beea44);
    StepH<11>(d, a, b, c, x[4], 0x4bdecfa9);
    StepH<16>(c, d, a, b, x[7], 0xf6bb4b60);
    StepH<23>(b, c, d, a, x[10], 0xbebfbc70);
    StepH<4>(a, b, c, d, x[13], 0x289b7ec6);
    StepH<11>(d, a, b, c, x[0], 0xeaa127fa);
    StepH<16>(c, d, a, b, x[3], 0xd4ef3085);
    StepH<23>(b, c, d, a, x[6], 0x04881d05);
    StepH<4>(a, b, c, d, x[9], 0xd9d4d039);
    StepH<11>(d, a, b, c, x[12], 0xe6db99e5);
    StepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
    StepH<23>(b, c, d, a, x[2], 0xc4ac5665);

    // Here it starts at 0 and advances by 7 modulo 16.
    StepI<6>(a, b, c, d, x[0], 0xf4292244);
    StepI<10>(d, a, b, c, x[7], 0x432aff97);
    StepI<15>(c, d, a, b, x[14], 0xab9423a7);
    StepI<21>(b, c, d, a, x[5], 0xfc93a039);
    StepI<6>(a, b, c, d, x[12], 0x655b59c3);
    StepI<10>(d, a, b, c, x[3], 0x8f0ccc92);
    StepI<15>(c, d, a, b, x[10], 0xffeff47d);
    StepI<21>(b, c, d, a, x[1], 0x85845dd1);
    StepI<6>(a, b, c, d, x[8], 0x6fa87e4f);
    StepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x[6], 0xa3014314);
    StepI<21>(b, c, d, a, x[13], 0x4e0811a1);
    StepI<6>(a, b, c, d, x[4], 0xf7537e82);
    StepI<10>(d, a, b, c, x[11], 0xbd3af235);
    StepI<15>(c, d, a, b, x[2], 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x[9], 0xeb86d391);

    // Adding to the old state, not replacing it, chains the blocks and keeps the steps from simply
    // being run backwards from the result.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  // One wipe after the last block is enough, since each pass overwrites all 16 words.
  SecureWipe(x, sizeof(x));
}

void MD5Transform(std::uint32_t* state, const unsigned char* block) {
  TransformBlocks(state, block, 1);
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  // The buffer stays unset: a count of 0 marks it as empty.
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length) {
  // Number of bytes already waiting in the buffer, 0 to 63. It has to be read before the count
  // grows.
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  // A sum smaller than its addend has wrapped and carries into the high word. The shift by 3 loses
  // the top three bits of length, which the next line adds back: 0x20000000 bytes add 0 to the low
  // word and 1 to the high word.
  if ((context->count[0] += length << 3) < (length << 3)) ++context->count[1];
  context->count[1] += length >> 29;

  const unsigned int part_length = 64 - index;
  unsigned int i = 0;
  // A block is hashed as soon as it is full, so the buffer never holds 64 waiting bytes between
  // calls. With 10 bytes waiting and 200 given, 54 complete the block, 128 are hashed in place and
  // 18 are kept.
  if (length >= part_length) {
    MD5_memcpy(&context->buffer[index], input, part_length);
    MD5Transform(context->state, context->buffer);
    // Every further whole block straight from the input, as one run.
    const unsigned int blocks = (length - part_length) / 64;
    TransformBlocks(context->state, input + part_length, blocks);
    i = part_length + 64 * blocks;
    index = 0;
  }
  // If no block was completed, i is 0 and the input is appended at index; otherwise the remainder
  // goes to the start of the buffer.
  MD5_memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  unsigned char bits[8];
  // The length must be saved before padding, because MD5Update counts the padding too.
  Encode(bits, context->count, 8);
  const unsigned int index = (context->count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64, leaving 8 for the length, and adds at least one byte. With 55
  // bytes waiting it adds 1; with 56 it adds 64, the whole of PADDING, and runs into another
  // block.
  const unsigned int pad_length = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, PADDING.data(), pad_length);
  // These 8 bytes complete the last block, so the state is final when it is encoded below.
  MD5Update(context, bits, 8);
  Encode(digest, context->state, 16);
  SecureWipe(context, sizeof(*context));
}
