/*
 * Checks the RSA public-key code and its table of 20 keys against OpenSSL, which holds the
 * matching development private keys. The fixture loads those keys once for its suite, and its
 * tests compare table bytes, record layout and raw encryption with what OpenSSL gives for the same
 * index. Where a call must be refused, outputs are first filled with marker values so that a stray
 * write shows up. The plain tests need no private key: they cover index limits, in-place reversal
 * and a hand-made short modulus.
 */
#include "crypto/rsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto_test_support.h"
#include "crypto/rsa_key_table.h"

namespace {

using crypto_test::Bytes;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// The development private key of an index, from the test fixtures.
Key LoadPrivateKey(int index) {
  char name[128];
  std::snprintf(name, sizeof(name), "/tests/fixtures/development-keys/rsa_private_key_%02d.pem",
                index);
  FILE* file = std::fopen((std::string(ARDO_SOURCE_DIR) + name).c_str(), "r");
  EXPECT_NE(file, nullptr) << name;
  // EXPECT_NE records the failure but does not stop the function, so a null file has to be turned
  // away before the PEM reader and fclose use it.
  if (file == nullptr) return nullptr;
  Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  EXPECT_NE(key, nullptr) << name;
  return key;
}

Bytes Modulus(EVP_PKEY* key) {
  // Starting from null makes OpenSSL allocate the number; BN_free below releases it.
  BIGNUM* n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  Bytes bytes(RSA_MODULUS_BYTES);
  // BN_bn2binpad fills the full width with zeros on the left and returns that width, or -1 if the
  // number does not fit.
  EXPECT_EQ(BN_bn2binpad(n, bytes.data(), static_cast<int>(bytes.size())), 128);
  BN_free(n);
  return bytes;
}

// Raw RSA (no padding) with OpenSSL: encrypt with the public half, or decrypt
// with the private key.
Bytes OpenSslRaw(EVP_PKEY* key, const Bytes& input, bool decrypt) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  EXPECT_EQ(decrypt ? EVP_PKEY_decrypt_init(context) : EVP_PKEY_encrypt_init(context), 1);
  // Without padding OpenSSL takes the input as one number of the modulus width, so callers pass
  // 128 bytes whose value is below the modulus.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING), 1);
  Bytes output(RSA_MODULUS_BYTES);
  // Goes in as the room in output and comes back as the bytes written.
  std::size_t length = output.size();
  const int result =
      decrypt ? EVP_PKEY_decrypt(context, output.data(), &length, input.data(), input.size())
              : EVP_PKEY_encrypt(context, output.data(), &length, input.data(), input.size());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(length, output.size());
  EVP_PKEY_CTX_free(context);
  return output;
}

class RsaKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A key that fails to load still adds a null entry, so position and key index stay in step.
    for (int index = 0; index < RSA_KEY_COUNT; ++index) keys_.push_back(LoadPrivateKey(index));
  }
  static void TearDownTestSuite() { keys_.clear(); }
  static std::vector<Key> keys_;
};
std::vector<Key> RsaKeys::keys_;

TEST(RsaKeyTable, IndexBounds) {
  for (int index : {0, 1, 19}) EXPECT_TRUE(TestRsaKeyIndex(index)) << index;
  for (int index : {-1, 20, INT_MIN, INT_MAX}) EXPECT_FALSE(TestRsaKeyIndex(index)) << index;

  R_RSA_PUBLIC_KEY key;
  // The comparison below covers the whole record byte by byte, so a partial write before the index
  // is rejected would also be caught.
  std::memset(&key, 0x5A, sizeof(key));
  EXPECT_EQ(GetRsaPublicKey(20, &key), -1);
  EXPECT_EQ(GetRsaPublicKey(-1, &key), -1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&key);
  for (std::size_t i = 0; i < sizeof(key); ++i) ASSERT_EQ(bytes[i], 0x5A) << "key touched";

  unsigned char block[128] = {};
  unsigned char output[128];
  std::memset(output, 0x77, sizeof(output));
  EXPECT_EQ(Encrypt(-1, block, output), -1);
  EXPECT_EQ(Encrypt(RSA_KEY_COUNT, block, output), -1);
  for (unsigned char byte : output) ASSERT_EQ(byte, 0x77) << "output touched";
}

TEST(RsaKeyTable, ReverseFrame) {
  struct Case {
    std::string before;
    int length;
    std::string after;
  };
  // Only the first length bytes are reversed: "abcde" with 3 swaps a and c and leaves "de" alone.
  // Lengths 0 and 1 change nothing, and an odd length keeps its middle byte.
  for (const Case& c : std::vector<Case>{{"abc", 0, "abc"},
                                         {"abc", 1, "abc"},
                                         {"abc", 2, "bac"},
                                         {"abc", 3, "cba"},
                                         {"abcd", 4, "dcba"},
                                         {"abcde", 5, "edcba"},
                                         {"abcde", 3, "cbade"}}) {
    std::string frame = c.before;
    ReverseFrame(reinterpret_cast<unsigned char*>(frame.data()), c.length);
    EXPECT_EQ(frame, c.after) << c.before << " " << c.length;
  }
}

TEST_F(RsaKeys, TableHoldsTheFixtureKeysAndRecordsAreBigEndian) {
  for (int index = 0; index < RSA_KEY_COUNT; ++index) {
    const Bytes modulus = Modulus(keys_[index].get());
    // Key k fills bytes 128k to 128k + 127 of the flat table, so index 2 covers 256 to 383.
    Bytes stored(g_rsa_n.begin() + 128 * index, g_rsa_n.begin() + 128 * (index + 1));
    EXPECT_EQ(Bytes(stored.rbegin(), stored.rend()), modulus) << "least significant byte first";
    EXPECT_EQ(g_rsa_e[static_cast<std::size_t>(index)], 65537u);

    R_RSA_PUBLIC_KEY key;
    ASSERT_EQ(GetRsaPublicKey(index, &key), 0);
    EXPECT_EQ(key.bits, 1024);
    EXPECT_EQ(Bytes(key.modulus, key.modulus + 128), modulus);
    // A set top bit means the modulus really has 1024 bits, and the low bit checked next means it
    // is odd.
    EXPECT_NE(key.modulus[0] & 0x80, 0);
    EXPECT_EQ(key.modulus[127] & 1, 1);
    Bytes exponent(128, 0);
    // 65537 is 0x010001, so in a 128-byte big-endian field only bytes 125 and 127 are 1.
    exponent[125] = 1;
    exponent[127] = 1;
    EXPECT_EQ(Bytes(key.exponent, key.exponent + 128), exponent) << index;
  }
}

TEST_F(RsaKeys, EncryptMatchesOpenSslRawRsaUnderEveryKey) {
  crypto_test::RandomBytes random(41);
  for (int index = 0; index < RSA_KEY_COUNT; ++index) {
    EVP_PKEY* key = keys_[index].get();
    const Bytes modulus = Modulus(key);
    for (int round = 0; round < 12; ++round) {
      Bytes block = random.Next(128);
      if (round % 2 == 0) block[0] = 0;  // the envelope form
      // Vectors of equal length compare like big-endian numbers. The modulus starts with at least
      // 0x80, so lowering its first byte by one cannot wrap and puts the block below the modulus
      // whatever follows.
      if (block >= modulus) block[0] = static_cast<unsigned char>(modulus[0] - 1);
      Bytes output(128, 0xEE);
      ASSERT_EQ(Encrypt(index, block.data(), output.data()), 0);
      EXPECT_EQ(output, OpenSslRaw(key, block, false)) << "key " << index;
      EXPECT_EQ(OpenSslRaw(key, output, true), block) << "the private key opens it";
      Bytes again(128);
      ASSERT_EQ(Encrypt(index, block.data(), again.data()), 0);
      EXPECT_EQ(again, output) << "no randomness of its own";
    }
  }
}

TEST_F(RsaKeys, InputsAtTheEdges) {
  for (int index : {0, 7, 19}) {
    EVP_PKEY* openssl_key = keys_[index].get();
    R_RSA_PUBLIC_KEY key;
    ASSERT_EQ(GetRsaPublicKey(index, &key), 0);
    Bytes output(128, 0xEE);
    // A marker length, so that the refused call below can be seen to leave it alone.
    unsigned int output_length = 999;

    // The modulus itself is refused, output and length untouched.
    EXPECT_EQ(rsapublicfunc(output.data(), &output_length, key.modulus, 128, &key), RSA_DATA_ERROR);
    EXPECT_EQ(output, Bytes(128, 0xEE));
    EXPECT_EQ(output_length, 999u);
    Bytes all_ones(128, 0xFF);
    // All ones is the largest 1024-bit value, so it cannot be below any modulus of that width.
    EXPECT_EQ(Encrypt(index, all_ones.data(), output.data()), RSA_DATA_ERROR);
    EXPECT_EQ(output, Bytes(128, 0xEE));

    // n - 1 is encrypted; for an odd exponent (-1)^e = -1.
    Bytes n_minus_1(key.modulus, key.modulus + 128);
    n_minus_1[127] -= 1;  // the modulus is odd: no borrow
    ASSERT_EQ(rsapublicfunc(output.data(), &output_length, n_minus_1.data(), 128, &key), 0);
    EXPECT_EQ(output_length, 128u);
    EXPECT_EQ(output, n_minus_1);

    // 0 and 1 are fixed points, written as full-width blocks.
    Bytes zero(128, 0);
    // output still holds n - 1 here, so any leading zero left unwritten would show as an old byte.
    ASSERT_EQ(Encrypt(index, zero.data(), output.data()), 0);
    EXPECT_EQ(output, zero);
    Bytes one(128, 0);
    one[127] = 1;
    ASSERT_EQ(Encrypt(index, one.data(), output.data()), 0);
    EXPECT_EQ(output, one);

    // Short inputs are big-endian numbers, as if padded on the left.
    crypto_test::RandomBytes random(42);
    for (unsigned int length : {0u, 1u, 2u, 17u, 64u, 127u}) {
      const Bytes input = random.Next(length);
      // With length 17 this is 111 zeros followed by the input. Even 127 bytes stay below the
      // modulus, because the leading byte is 0; length 0 stands for the number zero.
      Bytes padded(128 - length, 0);
      padded.insert(padded.end(), input.begin(), input.end());
      output.assign(128, 0xEE);
      output_length = 0;
      ASSERT_EQ(rsapublicfunc(output.data(), &output_length, input.data(), length, &key), 0);
      EXPECT_EQ(output_length, 128u);
      EXPECT_EQ(output, OpenSslRaw(openssl_key, padded, false)) << length;
    }
  }
}

TEST(RsaPublicFunc, ShorterModulusAndOversizedRecord) {
  // A 64-bit modulus (0xC5A2F3A7B1E0D3B5 is odd) right-aligned in the record:
  // the output length follows bits.
  R_RSA_PUBLIC_KEY key{};
  // The leading byte 0x1F has five significant bits, so the width is 7 * 8 + 5 = 61 bits, which
  // rounds up to 8 output bytes.
  key.bits = 61;
  const unsigned char modulus[8] = {0x1F, 0x5A, 0x2F, 0x3A, 0x7B, 0x1E, 0x0D, 0x3B};
  std::memcpy(key.modulus + 120, modulus, 8);
  key.exponent[127] = 3;
  const unsigned char input[1] = {2};
  unsigned char output[8] = {};
  unsigned int output_length = 0;
  // 2 cubed is 8, far below the modulus, so the expected result needs no reduction and can be read
  // off directly.
  ASSERT_EQ(rsapublicfunc(output, &output_length, input, 1, &key), 0);
  EXPECT_EQ(output_length, 8u);
  EXPECT_EQ(crypto_test::ToHex(output, 8), "0000000000000008");

  // bits beyond the record's 1024 would overrun any output sized for it.
  key.bits = 1032;
  // 1032 bits would need 129 bytes, one more than the record holds. The length stays 8 from the
  // call before.
  EXPECT_EQ(rsapublicfunc(output, &output_length, input, 1, &key), RSA_DATA_ERROR);
  EXPECT_EQ(output_length, 8u);
}

}  // namespace
