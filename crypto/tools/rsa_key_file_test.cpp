/*
 * Checks the RSA key parser against OpenSSL's reading of the same PEM fixture, then against
 * altered copies that must be refused with a stated reason. The helpers form a chain: moduli read
 * through OpenSSL are wrapped in DER, then in PEM text, and one block of the set can be swapped
 * for a spoiled one. The first test shows that this chain reproduces the fixture exactly, so a
 * refusal in the later tests comes from the one change made. The last test runs the generator as a
 * separate process and judges it by exit status, error log and output file.
 */
#include "crypto/tools/rsa_key_file.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A missing file reads as an empty string, not as a failure. Binary mode keeps line ends as
// stored, which the byte comparison with generated PEM relies on.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string kFixture =
    std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-keys/rsa_public_keys.pem";

// The fixture's moduli as OpenSSL reads them: the independent view.
std::vector<Bytes> FixtureModuli() {
  std::vector<Bytes> moduli;
  FILE* file = std::fopen(kFixture.c_str(), "r");
  EXPECT_NE(file, nullptr);
  // The read returns null at the end of the file but also on a block it cannot read, so a damaged
  // fixture shows up as a short list; the first test's check for twenty moduli catches that.
  while (EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr)) {
    // Starting from null makes OpenSSL allocate the number, which this loop then owns and must
    // free.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    // BN_bn2bin writes big-endian without leading zeros, the same form as modulus_big_endian; a
    // 1024-bit modulus takes 128 bytes.
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    moduli.push_back(bytes);
    BN_free(n);
    EVP_PKEY_free(key);
  }
  std::fclose(file);
  return moduli;
}

// A minimal DER writer for building good and bad keys.
Bytes Element(std::uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  const std::size_t length = contents.size();
  // DER demands the shortest length form: 13 bytes give 0D, 159 give 81 9F, and 257 give 82 01 01.
  // Two length bytes are the most written here, so contents must stay below 65536 bytes.
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(length)});
  } else {
    out.insert(out.end(),
               {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
Bytes Integer(Bytes magnitude) {
  // A DER INTEGER is signed, so a set top bit needs a zero byte in front: a 128-byte modulus with
  // that bit set becomes 129 bytes, while 01 00 01 stays at three.
  if (magnitude.empty() || magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0);
  return Element(0x02, magnitude);
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
const Bytes kAlgorithm =
    Element(0x30, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00});

Bytes SubjectPublicKeyInfo(const Bytes& modulus, const Bytes& exponent = {0x01, 0x00, 0x01},
                           const Bytes& algorithm = kAlgorithm) {
  const Bytes rsa_key = Element(0x30, Concat({Integer(modulus), Integer(exponent)}));
  // The 00 ahead of the key is the BIT STRING's count of unused bits. For a fixture key the inner
  // SEQUENCE holds 137 bytes, the BIT STRING 141 and the outer SEQUENCE 159.
  return Element(0x30, Concat({algorithm, Element(0x03, Concat({{0x00}, rsa_key}))}));
}

std::string Pem(const Bytes& der) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, but leaves it out of the
  // returned length. A 162-byte key gives 216 characters, split into lines of 64, 64, 64 and 24.
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                     static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(length));
  std::string text = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\n";
  return text + "-----END PUBLIC KEY-----\n";
}

// The fixture's keys as PEM blocks, with block `index` replaced by `der`.
std::string KeyFileWith(int index, const Bytes& der) {
  std::string text;
  const std::vector<Bytes> moduli = FixtureModuli();
  // An index that matches no block, such as -1, replaces nothing.
  for (int k = 0; k < static_cast<int>(moduli.size()); ++k) {
    text += Pem(k == index ? der : SubjectPublicKeyInfo(moduli[static_cast<std::size_t>(k)]));
  }
  return text;
}

TEST(RsaKeyFile, ReadsTheFixtureExactlyAsOpenSslDoes) {
  const std::vector<Bytes> moduli = FixtureModuli();
  ASSERT_EQ(moduli.size(), 20u);
  const std::string text = ReadFile(kFixture);
  const rsa_key_file::ParseResult parsed = rsa_key_file::ParseKeyFile(text);
  ASSERT_FALSE(parsed.error) << *parsed.error;
  ASSERT_EQ(parsed.keys.size(), 20u);
  for (std::size_t k = 0; k < 20; ++k) {
    EXPECT_EQ(
        Bytes(parsed.keys[k].modulus_big_endian.begin(), parsed.keys[k].modulus_big_endian.end()),
        moduli[k]);
    EXPECT_EQ(parsed.keys[k].exponent, 65537u);
  }
  // The test's own DER writer reproduces the fixture byte for byte.
  EXPECT_EQ(KeyFileWith(-1, {}), text);
}

TEST(RsaKeyFile, RefusesBadKeysNamingWhichAndWhy) {
  const std::vector<Bytes> moduli = FixtureModuli();
  Bytes even = moduli[2];
  // An RSA modulus is odd, so flipping its lowest bit makes it even without changing its length.
  even.back() ^= 1;
  Bytes short_modulus = moduli[2];
  short_modulus[0] >>= 1;  // 1023 bits
  Bytes long_modulus = moduli[2];
  // Two moduli end to end make 256 bytes with the top bit still set, hence 2048 bits.
  long_modulus.insert(long_modulus.end(), moduli[3].begin(), moduli[3].end());
  Bytes other_oid = kAlgorithm;
  other_oid[12] = 0x05;  // 1.2.840.113549.1.1.5
  // The extra zero follows a complete outer SEQUENCE, so only the check for leftover bytes can
  // refuse it.
  Bytes trailing = SubjectPublicKeyInfo(moduli[2]);
  trailing.push_back(0);
  Bytes long_form_length = SubjectPublicKeyInfo(moduli[2]);
  // Outer SEQUENCE 30 81 9f -> 30 82 00 9f: a length not in its shortest form.
  long_form_length.erase(long_form_length.begin() + 1, long_form_length.begin() + 3);
  long_form_length.insert(long_form_length.begin() + 1, {0x82, 0x00, 0x9F});

  struct Case {
    std::string text;
    std::string message;
  };
  // A repeated key is reported at its later position, with the earlier one named second. The
  // hundred 0x30 bytes start as a SEQUENCE claiming 48 bytes, which leaves 50 over.
  const std::vector<Case> cases = {
      {KeyFileWith(2, SubjectPublicKeyInfo(moduli[2], {0x03})), "key 3 (index 2): exponent is 3"},
      {KeyFileWith(2, SubjectPublicKeyInfo(even)), "key 3 (index 2): modulus is even"},
      {KeyFileWith(2, SubjectPublicKeyInfo(short_modulus)),
       "key 3 (index 2): modulus is 1023 bits"},
      {KeyFileWith(2, SubjectPublicKeyInfo(long_modulus)), "key 3 (index 2): modulus is 2048 bits"},
      {KeyFileWith(19, SubjectPublicKeyInfo(moduli[4])),
       "key 20 (index 19): modulus repeats that of key 5 (index 4)"},
      {KeyFileWith(2, SubjectPublicKeyInfo(moduli[2], {0x01, 0x00, 0x01}, other_oid)),
       "key 3 (index 2): not an RSA key"},
      {KeyFileWith(2, trailing), "key 3 (index 2): not a DER SubjectPublicKeyInfo"},
      {KeyFileWith(2, long_form_length), "key 3 (index 2): not a DER SubjectPublicKeyInfo"},
      {KeyFileWith(2, Bytes(100, 0x30)), "key 3 (index 2): not a DER SubjectPublicKeyInfo"},
  };
  for (const Case& c : cases) {
    const rsa_key_file::ParseResult parsed = rsa_key_file::ParseKeyFile(c.text);
    ASSERT_TRUE(parsed.error) << c.message;
    EXPECT_NE(parsed.error->find(c.message), std::string::npos) << *parsed.error;
    // Keys read before the bad one must not be handed out along with the error.
    EXPECT_TRUE(parsed.keys.empty());
  }
}

TEST(RsaKeyFile, RefusesBadFileStructure) {
  const std::string good = ReadFile(kFixture);
  // The END line and its newline take 25 characters, so this is where the second block starts.
  const std::size_t first_end = good.find("-----END PUBLIC KEY-----\n") + 25;
  const std::string one_block = good.substr(0, first_end);
  std::string nineteen = good.substr(first_end);
  std::string bad_base64 = good;
  // The BEGIN line and its newline fill positions 0 to 26, so position 30 is inside the Base64
  // body.
  bad_base64[30] = '*';
  std::string pkcs1 = good;
  pkcs1.replace(0, 26, "-----BEGIN RSA PUBLIC KEY-----");
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "holds 0 public keys"},
      {nineteen, "holds 19 public keys"},
      {good + one_block, "more than 20 public keys"},
      {good.substr(0, good.size() - 10), "key 20 (index 19): line 120: unterminated"},
      {bad_base64, "key 1 (index 0): body is not valid Base64"},
      {pkcs1,
       "key 1 (index 0): line 1: -----BEGIN RSA PUBLIC KEY----- is not a SubjectPublicKeyInfo"},
      {"comment\n" + good, "line 1: text outside"},
      {std::string(2 << 20, '\n'), "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    const rsa_key_file::ParseResult parsed = rsa_key_file::ParseKeyFile(c.text);
    ASSERT_TRUE(parsed.error) << c.message;
    EXPECT_NE(parsed.error->find(c.message), std::string::npos) << *parsed.error;
  }
  // Blank lines between blocks and CRLF line ends are accepted.
  std::string spaced;
  for (char ch : good) {
    if (ch == '\n') spaced += "\r";
    spaced += ch;
  }
  EXPECT_FALSE(rsa_key_file::ParseKeyFile("\n" + spaced + "\n\n").error);
}

// The generator itself: refuses a bad file with a non-zero status and a
// message naming the key, writes nothing; writes the table for a good file.
TEST(RsaKeyTableGenerator, FailsOnABadFileAndWritesTheTableForAGoodOne) {
  const std::filesystem::path directory =
      std::filesystem::path(ARDO_BINARY_DIR) / "crypto" / "rsa_key_file_test";
  std::filesystem::create_directories(directory);
  const std::filesystem::path bad = directory / "bad.pem";
  const std::filesystem::path output = directory / "table.cpp";
  const std::filesystem::path log = directory / "log.txt";
  // A table left by an earlier run would defeat the check that a refused file writes nothing.
  std::filesystem::remove(output);
  {
    const std::vector<Bytes> moduli = FixtureModuli();
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // generator reads it.
    std::ofstream(bad) << KeyFileWith(6, SubjectPublicKeyInfo(moduli[6], {0x03}));
  }
  // Each run overwrites the log, so it holds the messages of the latest run only.
  const auto run = [&](const std::filesystem::path& input) {
    const std::string command = std::string("'") + RSA_KEY_TABLE_GENERATOR + "' '" +
                                input.string() + "' '" + output.string() + "' 2>'" + log.string() +
                                "'";
    return std::system(command.c_str());
  };
  EXPECT_NE(run(bad), 0);
  EXPECT_NE(ReadFile(log.string()).find("key 7 (index 6): exponent is 3, not 65537"),
            std::string::npos)
      << ReadFile(log.string());
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_NE(run(directory / "missing.pem"), 0);

  EXPECT_EQ(run(kFixture), 0) << ReadFile(log.string());
  const std::string table = ReadFile(output.string());
  EXPECT_NE(table.find("g_rsa_n"), std::string::npos);
  EXPECT_NE(table.find("65537u"), std::string::npos);
}

}  // namespace
