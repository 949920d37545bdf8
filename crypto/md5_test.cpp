/*
 * Checks MD5 against stored vectors and OpenSSL, then feeds messages in pieces, since the way
 * input is split must not change the digest. Two tests also look inside the context, at the bit
 * count, the buffered bytes and the final wipe, so they depend on how MD5_CTX is laid out and
 * used.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/crypto_test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

std::string Md5Hex(const Bytes& data) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data.data(), static_cast<unsigned int>(data.size()));
  unsigned char digest[MD5_DIGEST_BYTES];
  MD5Final(digest, &context);
  return ToHex(digest, sizeof(digest));
}

std::string OpenSslMd5Hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
  return ToHex(digest, length);
}

TEST(Md5, Rfc1321TestSuite) {
  for (const auto& record : crypto_test::ReadVectorFile("md5_vectors.txt")) {
    ASSERT_EQ(record.size(), 3u);
    Bytes message;
    // A record is a unit in hex, a repeat count and the expected digest, so a short line can
    // describe a long message.
    const Bytes unit = FromHex(record[0]);
    for (unsigned long i = 0; i < std::stoul(record[1]); ++i) {
      message.insert(message.end(), unit.begin(), unit.end());
    }
    EXPECT_EQ(Md5Hex(message), record[2]) << record[0];
  }
}

TEST(Md5, BlockBoundaryLengthsMatchOpenSsl) {
  crypto_test::RandomBytes random(11);
  // With 55 bytes the padding and length still fit in the same block; 56 needs another one. 119
  // and 120 test the same edge one block later.
  for (std::size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    const Bytes message = random.Next(length);
    EXPECT_EQ(Md5Hex(message), OpenSslMd5Hex(message)) << length;
  }
}

TEST(Md5, SplitAtEveryPositionGivesTheSameDigest) {
  crypto_test::RandomBytes random(12);
  const Bytes message = random.Next(200);
  const std::string expected = OpenSslMd5Hex(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, message.data(), static_cast<unsigned int>(split));
    EXPECT_EQ(context.count[0], 8 * split);
    // split / 64 * 64 is where the unfinished block starts: at split 130 the buffer must begin
    // with message bytes 128 and 129.
    EXPECT_EQ(0, std::memcmp(context.buffer, message.data() + split / 64 * 64, split % 64));
    // An empty update between the two parts must change nothing.
    MD5Update(&context, message.data() + split, 0);
    MD5Update(&context, message.data() + split, static_cast<unsigned int>(message.size() - split));
    unsigned char digest[MD5_DIGEST_BYTES];
    MD5Final(digest, &context);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), expected) << "split at " << split;
  }
}

TEST(Md5, RandomChunksMatchOpenSsl) {
  crypto_test::RandomBytes random(13);
  for (int round = 0; round < 100; ++round) {
    const Bytes message = random.Next(random.Below(3000));
    MD5_CTX context;
    MD5Init(&context);
    for (std::size_t offset = 0; offset < message.size();) {
      // A chunk may be 0 bytes, which leaves the offset unchanged for another try; the minimum
      // keeps the last chunk inside the message.
      const std::size_t chunk = std::min(random.Below(300), message.size() - offset);
      MD5Update(&context, message.data() + offset, static_cast<unsigned int>(chunk));
      offset += chunk;
    }
    unsigned char digest[MD5_DIGEST_BYTES];
    MD5Final(digest, &context);
    EXPECT_EQ(ToHex(digest, sizeof(digest)), OpenSslMd5Hex(message)) << message.size();
  }
}

TEST(Md5, CountCarriesIntoTheHighWordAndFinalWipesTheContext) {
  MD5_CTX context;
  MD5Init(&context);
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.state[3], 0x10325476u);
  // Reaching this count with real input would take almost 512 MiB. Two more bytes add 16 bits,
  // giving 0x100000008: 8 in the low word and 1 in the high word.
  context.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
  const unsigned char two[2] = {1, 2};
  MD5Update(&context, two, 2);
  EXPECT_EQ(context.count[0], 8u);
  EXPECT_EQ(context.count[1], 1u);

  unsigned char digest[MD5_DIGEST_BYTES];
  MD5Final(digest, &context);
  // Viewing the context as raw bytes covers state, count and buffer in one loop.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
  for (std::size_t i = 0; i < sizeof(context); ++i) EXPECT_EQ(bytes[i], 0) << i;
}

}  // namespace
