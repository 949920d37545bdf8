/*
 * Compares the three digests with values that OpenSSL's libcrypto computes from the same salt and
 * password. The fixed salts and passwords reach up to the length limits, and the helpers bring
 * both sides into plain byte vectors for one comparison. Two further tests cover the refusals:
 * salts whose first byte names no usable key, and inputs that are empty or one byte past a limit.
 */
#include "password/protection/password_digests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

namespace ardo::password {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concatenate(const Bytes& first, const Bytes& second) {
  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

// Independent digests from OpenSSL's libcrypto.
Bytes OpenSslDigest(const EVP_MD* algorithm, const Bytes& message) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, algorithm, nullptr),
            1);
  // The buffer starts at the largest size a digest can have and is cut to the length reported: 16
  // bytes for MD5, 20 for SHA-1.
  digest.resize(length);
  return digest;
}

Bytes OpenSslHmacMd5(const Bytes& key, const Bytes& message) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // data() of an empty vector may be null, so a zero-length key is passed with a real address
  // instead.
  static constexpr unsigned char kNoKey = 0;
  EXPECT_NE(HMAC(EVP_md5(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                 message.data(), message.size(), digest.data(), &length),
            nullptr);
  digest.resize(length);
  return digest;
}

// An absent digest becomes an empty vector, which cannot equal OpenSSL's 20 bytes, so a missing
// result fails the comparison instead of dereferencing an empty optional.
Bytes Digest(const std::optional<Sha1Digest>& digest) {
  return digest ? Bytes(digest->begin(), digest->end()) : Bytes{};
}

Bytes Sequence(std::size_t length, unsigned char first) {
  Bytes bytes(length);
  // The step is odd, so no value repeats within 256 bytes. From 0 the bytes run 0, 37, 74, and so
  // on; the eighth is 259, which wraps to 3.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(first + 37 * i);
  return bytes;
}

// Salts whose first byte names a key that fits: exactly the rest, or less.
const std::vector<Bytes>& KeyedSalts() {
  static const std::vector<Bytes> salts = [] {
    Bytes exactly_the_rest = Sequence(56, 0);
    exactly_the_rest[0] = 55;
    // The key is bytes 1 to 16; the 23 bytes after it are hashed with the salt but must stay out
    // of the key.
    Bytes with_trailing = Sequence(40, 0);
    with_trailing[0] = 16;
    return std::vector<Bytes>{
        {0x01, 0x41}, {0x03, 0xFF, 0x00, 0x80, 0x7E}, with_trailing, exactly_the_rest};
  }();
  return salts;
}

const std::vector<Bytes>& Passwords() {
  static const std::vector<Bytes> passwords = {
      {},
      FromText("a"),
      FromText("correct horse battery staple"),
      Sequence(55, 1),  // one SHA-1 block with the salt-less length
      Sequence(127, 0x80)};
  return passwords;
}

TEST(PasswordDigestsTest, AllThreeMatchOpenSsl) {
  std::vector<Bytes> salts = KeyedSalts();
  // These two salts suit only the first two digests: 01 names a key byte that is not there, and F0
  // names 240 bytes in a salt of 56.
  salts.push_back({0x01});
  salts.push_back(Sequence(56, 0xF0));
  for (const Bytes& salt : salts) {
    for (const Bytes& password : Passwords()) {
      SCOPED_TRACE(::testing::Message()
                   << "salt " << salt.size() << " password " << password.size());
      EXPECT_EQ(Digest(ComputeSha1Value(salt, password)),
                OpenSslDigest(EVP_sha1(), Concatenate(salt, password)));
      EXPECT_EQ(Digest(ComputeSha1Value2(salt, password)),
                OpenSslDigest(EVP_sha1(), Concatenate(salt, OpenSslDigest(EVP_md5(), password))));
    }
  }
}

TEST(PasswordDigestsTest, TheThirdHashesTheWholeSaltAndTheHmacUnderTheKeyItCarries) {
  for (const Bytes& salt : KeyedSalts()) {
    // For the salt 03 FF 00 80 7E the key is FF 00 80, and 7E is left over.
    const Bytes key(salt.begin() + 1, salt.begin() + 1 + salt[0]);
    for (const Bytes& password : Passwords()) {
      SCOPED_TRACE(::testing::Message() << "salt " << salt.size() << " key " << key.size()
                                        << " password " << password.size());
      EXPECT_EQ(Digest(ComputeSha1Value3(salt, password)),
                OpenSslDigest(EVP_sha1(), Concatenate(salt, OpenSslHmacMd5(key, password))));
    }
  }
}

TEST(PasswordDigestsTest, TheThirdHasNoResultWithoutAKeyThatFits) {
  Bytes too_long = Sequence(20, 0);
  // Only 19 bytes follow the first, so a key of 20 misses by one.
  too_long[0] = 20;
  for (const Bytes& salt :
       {Bytes{0x01}, Bytes{0x00, 0x41, 0x42}, Bytes{0x02, 0x41}, too_long, Bytes{0xFF, 0x01}}) {
    EXPECT_FALSE(ComputeSha1Value3(salt, FromText("pw")).has_value()) << salt.size();
    EXPECT_TRUE(ComputeSha1Value(salt, FromText("pw")).has_value());
    EXPECT_TRUE(ComputeSha1Value2(salt, FromText("pw")).has_value());
  }
}

TEST(PasswordDigestsTest, NoResultWithoutASaltOrBeyondTheBuffers) {
  const Bytes keyed = KeyedSalts().front();
  Bytes long_salt = Sequence(57, 0);
  // The first byte names a key that fits, so the length of 57 is the only ground for refusal.
  long_salt[0] = 1;
  const Bytes long_password = Sequence(128, 0);
  for (auto* compute : {&ComputeSha1Value, &ComputeSha1Value2, &ComputeSha1Value3}) {
    EXPECT_FALSE(compute({}, FromText("pw")).has_value());
    EXPECT_FALSE(compute(long_salt, FromText("pw")).has_value());
    EXPECT_FALSE(compute(keyed, long_password).has_value());
  }
}

}  // namespace
}  // namespace ardo::password
