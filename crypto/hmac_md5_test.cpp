/*
 * Checks HMAC_MD5_HashBuffer against stored vectors and against OpenSSL's HMAC. Both helpers take
 * the text first and the key second and return lowercase hex, so results compare as strings.
 * Random input comes from fixed seeds, which makes a failing round repeatable.
 */
#include "crypto/hmac_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "crypto/crypto_test_support.h"
#include "crypto/md5.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

std::string HmacHex(const Bytes& text, const Bytes& key) {
  unsigned char digest[16];
  HMAC_MD5_HashBuffer(digest, text.data(), static_cast<int>(text.size()), key.data(),
                      static_cast<int>(key.size()));
  return ToHex(digest, sizeof(digest));
}

std::string OpenSslHmacHex(const Bytes& text, const Bytes& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // OpenSSL refuses a null key pointer even with length 0.
  static const unsigned char kNoKey = 0;
  EXPECT_NE(HMAC(EVP_md5(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                 text.data(), text.size(), digest, &length),
            nullptr);
  // The buffer has room for OpenSSL's longest digest; length holds the real size, 16 for MD5.
  return ToHex(digest, length);
}

TEST(HmacMd5, Rfc2202TestCases) {
  for (const auto& record : crypto_test::ReadVectorFile("hmac_md5_vectors.txt")) {
    ASSERT_EQ(record.size(), 3u);
    // A record holds key, text and expected digest in that order, while HmacHex takes the text
    // first, hence the swapped indexes.
    EXPECT_EQ(HmacHex(FromHex(record[1]), FromHex(record[0])), record[2]) << record[0];
  }
}

TEST(HmacMd5, KeyLengthsAroundTheBlock) {
  crypto_test::RandomBytes random(21);
  const Bytes text = random.Next(64);
  // 64 bytes are used directly; 65 bytes are replaced by their MD5 digest.
  const Bytes key64 = random.Next(64);
  EXPECT_EQ(HmacHex(text, key64), OpenSslHmacHex(text, key64));
  const Bytes key65 = random.Next(65);
  unsigned char key_digest[16];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, key65.data(), 65);
  MD5Final(key_digest, &context);
  // The digest passed as a 16-byte key must give the same result as the long key, which tests the
  // replacement itself without relying on OpenSSL.
  EXPECT_EQ(HmacHex(text, key65), HmacHex(text, Bytes(key_digest, key_digest + 16)));
  EXPECT_EQ(HmacHex(text, key65), OpenSslHmacHex(text, key65));
  // An empty key is an all-zero key block.
  EXPECT_EQ(HmacHex(text, Bytes{}), HmacHex(text, Bytes(64, 0)));
  EXPECT_EQ(HmacHex(Bytes{}, Bytes{}), OpenSslHmacHex(Bytes{}, Bytes{}));
}

TEST(HmacMd5, RandomKeysAndTextsMatchOpenSsl) {
  crypto_test::RandomBytes random(22);
  for (int round = 0; round < 200; ++round) {
    // Key lengths run from 0 to 149, on both sides of the 64-byte limit; text lengths run from 0
    // to 299.
    const Bytes key = random.Next(random.Below(150));
    const Bytes text = random.Next(random.Below(300));
    EXPECT_EQ(HmacHex(text, key), OpenSslHmacHex(text, key)) << key.size() << "/" << text.size();
  }
}

}  // namespace
