/*
 * Tests the SHA-1 interface from three sides: digests against published vectors and OpenSSL,
 * context fields against a second context fed one byte per call, and the two block functions
 * against each other. The field comparison is the strict one, as it also covers leftover bytes in
 * the block, so both contexts must start from the same fill. Further tests walk through the result
 * codes in order and preset the bit count to reach its overflow without hashing 2^61 bytes.
 */
#include "crypto/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/crypto_test_support.h"
#include "crypto/sha1_internal.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

std::string Sha1Hex(const unsigned char* data, std::size_t length) {
  // Left uninitialised on purpose of the interface: reset sets every field but block, and block
  // bytes are written before they are hashed.
  SHA1_CONTEXT context;
  EXPECT_EQ(sha1_reset(&context), 0);
  EXPECT_EQ(sha1_input(&context, data, static_cast<unsigned int>(length)), 0);
  unsigned char digest[SHA1_DIGEST_BYTES];
  EXPECT_EQ(sha1_result(&context, digest), 0);
  return ToHex(digest, sizeof(digest));
}
// An empty vector may give a null pointer; sha1_input accepts that because it checks for length 0
// first.
std::string Sha1Hex(const Bytes& data) { return Sha1Hex(data.data(), data.size()); }

std::string OpenSslSha1Hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes in one call and sets length to 20, the part of the larger buffer that is then printed.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr), 1);
  return ToHex(digest, length);
}

// Every field, block included, so that block-at-a-time absorption can be
// compared with storing one byte per call.
void ExpectSameContext(const SHA1_CONTEXT& actual, const SHA1_CONTEXT& expected) {
  EXPECT_EQ(actual.bit_count, expected.bit_count);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(actual.hash[i], expected.hash[i]) << "H" << i;
  EXPECT_EQ(actual.computed, expected.computed);
  EXPECT_EQ(actual.error, expected.error);
  EXPECT_EQ(actual.block_index, expected.block_index);
  // Compares bytes beyond block_index too, so a difference in what was left behind by an earlier
  // block fails here.
  EXPECT_EQ(0, std::memcmp(actual.block, expected.block, sizeof(actual.block)));
}

SHA1_CONTEXT FreshContext(unsigned char fill) {
  SHA1_CONTEXT context;
  // Reset does not touch block, so the fill survives there and two contexts made with the same
  // value are equal in every byte.
  std::memset(&context, fill, sizeof(context));
  sha1_reset(&context);
  return context;
}

TEST(Sha1, PublishedVectors) {
  for (const auto& record : crypto_test::ReadVectorFile("sha1_vectors.txt")) {
    // A record holds a unit in hex, a repeat count and the expected digest; the check guards the
    // three accesses below.
    ASSERT_EQ(record.size(), 3u);
    const Bytes unit = FromHex(record[0]);
    const unsigned long repeat = std::stoul(record[1]);
    Bytes message;
    for (unsigned long i = 0; i < repeat; ++i)
      message.insert(message.end(), unit.begin(), unit.end());
    EXPECT_EQ(Sha1Hex(message), record[2]) << record[0] << " x" << repeat;

    // The same message offered one unit per call.
    SHA1_CONTEXT context;
    sha1_reset(&context);
    for (unsigned long i = 0; i < repeat; ++i) {
      ASSERT_EQ(sha1_input(&context, unit.data(), static_cast<unsigned int>(unit.size())), 0);
    }
    unsigned char digest[SHA1_DIGEST_BYTES];
    ASSERT_EQ(sha1_result(&context, digest), 0);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), record[2]);
  }
}

TEST(Sha1, EmptyMessageAndBlockBoundaryLengthsMatchOpenSsl) {
  crypto_test::RandomBytes random(1);
  // 55 is the longest message whose padding fits its own block and 56 the first that needs
  // another; 119 and 120 are the same pair one block later. The rest sit on or beside the block
  // limits.
  for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
    const Bytes message = random.Next(length);
    EXPECT_EQ(Sha1Hex(message), OpenSslSha1Hex(message)) << length;
  }
  EXPECT_EQ(Sha1Hex(Bytes{}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, SplitAtEveryPositionLeavesTheContextOfByteAtATimeInput) {
  crypto_test::RandomBytes random(2);
  // 200 bytes are three blocks and 8 more, so the split points cover every fill level of the
  // block, several of them more than once.
  const Bytes message = random.Next(200);
  const std::string expected = OpenSslSha1Hex(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    SHA1_CONTEXT split_context = FreshContext(0xA5);
    SHA1_CONTEXT byte_context = FreshContext(0xA5);
    const auto* bytes = message.data();
    ASSERT_EQ(sha1_input(&split_context, bytes, static_cast<unsigned int>(split)), 0);
    for (std::size_t i = 0; i < split; ++i) ASSERT_EQ(sha1_input(&byte_context, bytes + i, 1), 0);
    // Compared at the split as well as at the end, since the second half could overwrite a
    // difference in the block.
    ExpectSameContext(split_context, byte_context);
    // An empty call between the halves must change nothing. At the last split the pointer is one
    // past the end, which is fine as no byte is read.
    ASSERT_EQ(sha1_input(&split_context, bytes + split, 0), 0);
    ASSERT_EQ(sha1_input(&split_context, bytes + split,
                         static_cast<unsigned int>(message.size() - split)),
              0);
    for (std::size_t i = split; i < message.size(); ++i) {
      ASSERT_EQ(sha1_input(&byte_context, bytes + i, 1), 0);
    }
    ExpectSameContext(split_context, byte_context);
    unsigned char digest[SHA1_DIGEST_BYTES];
    ASSERT_EQ(sha1_result(&split_context, digest), 0);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), expected) << "split at " << split;
  }
}

TEST(Sha1, RandomChunksMatchOpenSslAndByteAtATimeFields) {
  crypto_test::RandomBytes random(3);
  for (int round = 0; round < 100; ++round) {
    const Bytes message = random.Next(random.Below(3000));
    SHA1_CONTEXT chunked = FreshContext(0);
    SHA1_CONTEXT single = FreshContext(0);
    std::size_t offset = 0;
    while (offset < message.size()) {
      // The cap makes the last chunk end exactly at the message end, so offset cannot pass it and
      // the loop finishes.
      const std::size_t chunk = std::min(random.Below(300), message.size() - offset);
      ASSERT_EQ(sha1_input(&chunked, message.data() + offset, static_cast<unsigned int>(chunk)), 0);
      for (std::size_t i = 0; i < chunk; ++i) sha1_input(&single, message.data() + offset + i, 1);
      ExpectSameContext(chunked, single);
      offset += chunk;
    }
    unsigned char digest[SHA1_DIGEST_BYTES];
    ASSERT_EQ(sha1_result(&chunked, digest), 0);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), OpenSslSha1Hex(message)) << message.size();
  }
}

TEST(Sha1, ResultPadsOnceThenClearsBlockAndCount) {
  const Bytes message(100, 'x');
  // The non-zero fill matters: with zeros, the check that the block was cleared could pass for
  // bytes that were never written.
  SHA1_CONTEXT context = FreshContext(0x5A);
  ASSERT_EQ(sha1_input(&context, message.data(), 100), 0);
  unsigned char first[SHA1_DIGEST_BYTES];
  unsigned char second[SHA1_DIGEST_BYTES];
  ASSERT_EQ(sha1_result(&context, first), 0);
  EXPECT_EQ(context.computed, 1);
  EXPECT_EQ(context.bit_count, 0u);
  EXPECT_EQ(context.block_index, 0);
  EXPECT_EQ(context.error, 0);
  for (unsigned char byte : context.block) EXPECT_EQ(byte, 0);
  // The second call must skip the padding. Running it again on the cleared context would hash one
  // more block and change the digest.
  ASSERT_EQ(sha1_result(&context, second), 0);
  EXPECT_EQ(0, std::memcmp(first, second, sizeof(first)));
  EXPECT_EQ(ToHex(first, sizeof(first)), OpenSslSha1Hex(message));
}

// One context is carried through the whole sequence, so each check depends on the state left by
// the calls before it.
TEST(Sha1, ResultCodesAndTheirOrder) {
  const unsigned char byte = 'a';
  unsigned char digest[SHA1_DIGEST_BYTES];
  EXPECT_EQ(sha1_reset(nullptr), SHA1_NULL);
  // Length 0 wins over every other check.
  EXPECT_EQ(sha1_input(nullptr, nullptr, 0), SHA1_SUCCESS);
  EXPECT_EQ(sha1_input(nullptr, &byte, 1), SHA1_NULL);
  SHA1_CONTEXT context = FreshContext(0);
  EXPECT_EQ(sha1_input(&context, nullptr, 1), SHA1_NULL);
  EXPECT_EQ(context.error, 0) << "a null argument is not recorded";
  EXPECT_EQ(sha1_result(nullptr, digest), SHA1_NULL);
  EXPECT_EQ(sha1_result(&context, nullptr), SHA1_NULL);

  // Input after the result is refused with 3, which then sticks.
  ASSERT_EQ(sha1_result(&context, digest), 0);
  // Even a finished context accepts length 0, and nothing is recorded; the next call, with one
  // byte, is the first to fail.
  EXPECT_EQ(sha1_input(&context, nullptr, 0), SHA1_SUCCESS);
  EXPECT_EQ(sha1_input(&context, &byte, 1), SHA1_STATE_ERROR);
  EXPECT_EQ(context.error, SHA1_STATE_ERROR);
  EXPECT_EQ(sha1_result(&context, digest), SHA1_STATE_ERROR);
  EXPECT_EQ(sha1_input(&context, nullptr, 1), SHA1_NULL) << "null is checked before the state";
  // Still 3, so the null argument just refused did not replace the recorded code.
  EXPECT_EQ(sha1_result(&context, digest), SHA1_STATE_ERROR);

  // Reset starts over but leaves the block bytes as they are.
  std::memset(context.block, 0x77, sizeof(context.block));
  ASSERT_EQ(sha1_reset(&context), 0);
  EXPECT_EQ(context.error, 0);
  EXPECT_EQ(context.computed, 0);
  EXPECT_EQ(context.bit_count, 0u);
  EXPECT_EQ(context.block_index, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(context.hash[i], sha_const_key[i]);
  for (unsigned char block_byte : context.block) EXPECT_EQ(block_byte, 0x77);
  // The 0x77 bytes are still in the block at this point. The right digest for "a" shows that the
  // padding overwrites them all.
  EXPECT_EQ(sha1_input(&context, &byte, 1), 0);
  ASSERT_EQ(sha1_result(&context, digest), 0);
  EXPECT_EQ(ToHex(digest, sizeof(digest)), "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8");
}

// bit_count is preset close to 2^64 so that it wraps within the input. The
// wrapping byte is stored and counted, nothing after it is read, its block is
// not processed even when full, and error 1 sticks.
TEST(Sha1, CountOverflowStopsAtTheWrappingByteAndSticks) {
  crypto_test::RandomBytes random(4);
  const Bytes message = random.Next(400);
  // The wrap falls on the first or second byte, after exactly one block's worth, or further on so
  // that whole blocks are hashed before it.
  for (std::uint64_t bytes_to_wrap : {1u, 2u, 64u, 100u, 137u}) {
    for (std::size_t prefix : {0u, 10u, 63u}) {
      SHA1_CONTEXT chunked = FreshContext(0);
      ASSERT_EQ(sha1_input(&chunked, message.data(), static_cast<unsigned int>(prefix)), 0);
      // Unsigned arithmetic makes this 2^64 - 8 * bytes_to_wrap. The count no longer matches the
      // prefix, but only its distance from the wrap matters here.
      chunked.bit_count = 0 - 8 * bytes_to_wrap;
      // Copied after the preset, so both contexts begin from the same count, block and index.
      SHA1_CONTEXT single = chunked;

      // Longer than the largest distance, 137, so the wrap lies inside the input; with the longest
      // prefix 63 + 300 = 363 stays within the 400 bytes.
      const unsigned int length = 300;
      EXPECT_EQ(sha1_input(&chunked, message.data() + prefix, length), SHA1_NULL);
      int single_result = 0;
      for (unsigned int i = 0; i < length && single_result == 0; ++i) {
        single_result = sha1_input(&single, message.data() + prefix + i, 1);
      }
      EXPECT_EQ(single_result, SHA1_NULL);
      ExpectSameContext(chunked, single);
      EXPECT_EQ(chunked.bit_count, 0u);
      EXPECT_EQ(chunked.error, SHA1_NULL);
      // The index runs from 1 to 64, not 0 to 63, because the wrapping byte is stored without
      // processing. Prefix 0 with 64 bytes gives 63 % 64 + 1 = 64, a full block; prefix 63 with 2
      // bytes gives 1.
      EXPECT_EQ(chunked.block_index, static_cast<int>((prefix + bytes_to_wrap - 1) % 64 + 1));

      const unsigned char byte = 0;
      unsigned char digest[SHA1_DIGEST_BYTES];
      EXPECT_EQ(sha1_input(&chunked, &byte, 1), SHA1_NULL);
      EXPECT_EQ(sha1_result(&chunked, digest), SHA1_NULL);
    }
  }
  // A count that is not a multiple of 8 passes 2^64 without landing on zero.
  SHA1_CONTEXT context = FreshContext(0);
  // This is 2^64 - 4. Ten bytes add 80 bits, and 80 - 4 leaves 76, so the count has wrapped
  // without an error.
  context.bit_count = 0 - 4;
  EXPECT_EQ(sha1_input(&context, message.data(), 10), 0);
  EXPECT_EQ(context.bit_count, 76u);
}

TEST(Sha1, ShaInstructionsAgreeWithPortableBlocks) {
  // Calling the accelerated function on such a CPU would stop the program with an illegal
  // instruction.
  if (!sha1_internal::CpuHasShaNi()) GTEST_SKIP() << "this CPU has no SHA instructions";
  crypto_test::RandomBytes random(5);
  // Counts above one also check that A to E are carried correctly from block to block inside a
  // single call.
  for (std::size_t blocks : {1u, 2u, 7u, 64u}) {
    const Bytes data = random.Next(64 * blocks);
    // Both functions start from the same random chaining values, so agreement does not hang on the
    // standard initial ones.
    std::uint32_t portable[5], accelerated[5];
    for (int i = 0; i < 5; ++i)
      portable[i] = accelerated[i] = static_cast<std::uint32_t>(random.Below(~0u));
    sha1_internal::CompressPortable(portable, data.data(), blocks);
    sha1_internal::CompressShaNi(accelerated, data.data(), blocks);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(portable[i], accelerated[i]) << blocks << " H" << i;
  }
}

}  // namespace
