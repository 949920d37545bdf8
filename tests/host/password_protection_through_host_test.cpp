// One page session through the headless host: the user types a password,
// the page sets a salt and picks a key, and all six protected forms are
// checked against OpenSSL, envelopes opened with the development keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/host_process.h"

namespace ardo::testing {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time and drops an odd last one, so "0441" gives 04 41. std::stoi throws on
// a pair such as "zz", so pass only well-formed hex.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes upper-case digits, high half first, so 0xA1 becomes "A1". The tests compare this text
// directly with the plug-in's answer, so the case matters.
std::string toHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

Bytes sha1(const Bytes& data) {
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

Bytes md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

Bytes hmacMd5(const Bytes& key, const Bytes& data) {
  Bytes digest(16);
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), digest.data(),
       &length);
  return digest;
}

// Takes a by value and returns the extended copy, so the caller's salt stays as it was for the
// next comparison.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The raw block inside an envelope, opened with development key `index`.
Bytes openEnvelope(const std::string& hex, int index) {
  char name[128];
  std::snprintf(name, sizeof name, "/tests/fixtures/development-keys/rsa_private_key_%02d.pem",
                index);
  std::unique_ptr<FILE, int (*)(FILE*)> file(
      std::fopen((ARDO_SOURCE_DIR + std::string(name)).c_str(), "r"), &std::fclose);
  // An empty result stands for a failure in this function; the callers' check for a 128-byte block
  // then reports it.
  if (!file) return {};
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(
      EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
  Bytes sealed = fromHex(hex);
  Bytes block(256);
  // Goes in as the room in block and comes back as the bytes written, to which block is cut below.
  size_t length = block.size();
  // Opening without padding removal keeps the header and filler bytes in the block, which the
  // tests inspect one by one.
  if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), block.data(), &length, sealed.data(), sealed.size()) != 1) {
    return {};
  }
  block.resize(length);
  return block;
}

class ProtectedPasswordSession : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  }
  nlohmann::json call(const std::string& method, nlohmann::json args = nlohmann::json::array()) {
    return host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", method}, {"args", args}});
  }
  // Clears the field first, so a test that types several passwords in a row does not depend on
  // what the last one left behind.
  void type(const std::string& text) {
    host.Ok({{"op", "user"}, {"element", "pwd"}, {"action", "clear"}});
    host.Ok({{"op", "user"}, {"element", "pwd"}, {"action", "type"}, {"text", text}});
  }
  HostProcess host;
};

// A typed password alone must not be answered: without a salt, each of the six forms is the empty
// string.
TEST_F(ProtectedPasswordSession, NothingWithoutASalt) {
  type("secret");
  for (const char* method : {"GetSha1Value", "GetSha1Value2", "GetSha1Value3", "GetRsaPassword",
                             "GetRsaPassword2", "GetRsaPassword3"}) {
    EXPECT_EQ(call(method), "") << method;
  }
}

TEST_F(ProtectedPasswordSession, DigestsMatchOpenSsl) {
  // The first salt byte K is the length of the HMAC key that follows it. has_third is true only if
  // K is at least 1 and that many bytes really follow: "0441424344" has K = 4 and the key 41 42 43
  // 44.
  struct Case {
    std::string salt_hex;
    std::string password;
    bool has_third;
  };
  const std::vector<Case> cases = {
      {"0441424344", "correct horse", true},
      {"01", "pw", false},    // a 1-byte salt names a key longer than the rest
      {"0141", "", true},     // the empty password still answers
      {"00ff", "pw", false},  // key length 0
      {std::string(112, 'a'), std::string(130, 'x'), false},  // K = 0xAA > 55
  };
  for (const auto& c : cases) {
    type(c.password);
    call("SetSalt", {c.salt_hex});
    Bytes salt = fromHex(c.salt_hex);
    // Only the first 127 bytes of the password count, so the 130 x's of the last case are expected
    // to hash as 127.
    Bytes password(c.password.begin(),
                   c.password.begin() + std::min<size_t>(c.password.size(), 127));
    EXPECT_EQ(call("GetSha1Value"), toHex(sha1(concat(salt, password)))) << c.salt_hex;
    EXPECT_EQ(call("GetSha1Value2"), toHex(sha1(concat(salt, md5(password))))) << c.salt_hex;
    std::string third = call("GetSha1Value3");
    if (c.has_third) {
      // Stays inside the salt only because has_third is set: for "0141" it takes the single byte
      // at index 1.
      Bytes key(salt.begin() + 1, salt.begin() + 1 + salt[0]);
      EXPECT_EQ(third, toHex(sha1(concat(salt, hmacMd5(key, password))))) << c.salt_hex;
    } else {
      EXPECT_EQ(third, "") << c.salt_hex;
    }
  }
}

TEST_F(ProtectedPasswordSession, EnvelopesOpenWithTheSelectedDevelopmentKey) {
  type("correct horse");
  call("SetSalt", {"a1b2c3"});
  call("SelectRsaKey", {19});
  call("SelectRsaKey", {20});  // out of range: key 19 stays
  call("SelectRsaKey", {-1});
  Bytes salt = {0xA1, 0xB2, 0xC3};
  Bytes password = {'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e'};
  for (const char* method : {"GetRsaPassword", "GetRsaPassword2", "GetRsaPassword3"}) {
    std::string first = call(method);
    std::string second = call(method);
    // 256 hex digits are 128 bytes, the size of the block that the key opens.
    ASSERT_EQ(first.size(), 256u) << method;
    EXPECT_NE(first, second) << method << ": the padding must differ";
    Bytes block = openEnvelope(first, 19);
    ASSERT_EQ(block.size(), 128u) << method << " did not open with key 19";
    // The block follows PKCS #1 v1.5 encryption padding: 00 02, nonzero filler, a 00 separator,
    // then the payload up to the end.
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    std::string name = method;
    // With 3 salt and 13 password bytes the payloads are 16, 30 and 32 bytes long, which puts the
    // separator at index 111, 97 and 95.
    size_t payload_length = salt.size() + password.size() + (name == "GetRsaPassword" ? 0 : 14) +
                            (name == "GetRsaPassword3" ? 2 : 0);
    size_t separator = 127 - payload_length;
    // An odd byte cannot be zero, so no filler byte can be mistaken for the separator.
    for (size_t i = 2; i < separator; ++i) ASSERT_EQ(block[i] & 1, 1) << method << " pad " << i;
    EXPECT_EQ(block[separator], 0x00) << method;
    Bytes payload(block.begin() + static_cast<long>(separator) + 1, block.end());
    // The password closes the payload in all three forms; what comes before it differs.
    EXPECT_EQ(Bytes(payload.end() - static_cast<long>(password.size()), payload.end()), password);
    if (name == "GetRsaPassword") {
      EXPECT_EQ(payload, concat(salt, password));
    }
    if (name == "GetRsaPassword2") {
      EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 3), salt);
    }
    // The third form is 01 00, 14 further bytes, then the salt at 16 to 18 and the password from
    // 19 to 31. The content of those 14 bytes is not checked.
    if (name == "GetRsaPassword3") {
      EXPECT_EQ(payload[0], 0x01);
      EXPECT_EQ(payload[1], 0x00);
      EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 19), salt);
    }
  }
}

TEST_F(ProtectedPasswordSession, BadPageInputLeavesSaltAndKeyAlone) {
  type("pw");
  // Good values go in first, so that a bad call that altered either of them shows in the digest
  // and envelope below.
  call("SetSalt", {"0102"});
  call("SelectRsaKey", {3});
  // Refused by the host or the bundle before the method runs.
  for (const nlohmann::json& args :
       {nlohmann::json::array({7}), nlohmann::json::array({nullptr}),
        nlohmann::json::array({"0a", "0b"}), nlohmann::json::array()}) {
    // Send returns the whole reply, so a refusal can be read from its ok flag.
    nlohmann::json reply =
        host.Send({{"op", "call"}, {"element", "pwd"}, {"method", "SetSalt"}, {"args", args}});
    EXPECT_FALSE(reply["ok"].get<bool>()) << args.dump();
  }
  // 4294967295 and 2147483648 do not fit a signed 32-bit integer. They must be refused, not
  // wrapped to a negative index, which would be accepted and ignored.
  for (const nlohmann::json& args :
       {nlohmann::json::array({"19"}), nlohmann::json::array({4294967295u}),
        nlohmann::json::array({2147483648u}), nlohmann::json::array({1.5})}) {
    nlohmann::json reply =
        host.Send({{"op", "call"}, {"element", "pwd"}, {"method", "SelectRsaKey"}, {"args", args}});
    EXPECT_FALSE(reply["ok"].get<bool>()) << args.dump();
  }
  // Accepted and ignored: no byte decodes, or the index is out of range.
  for (const char* text : {"", "z1", "1", "\u00ff\u00fe", " 01"}) call("SetSalt", {text});
  // These fit an int and so reach the method. The lowest int is written as a subtraction because
  // 2147483648 is itself no int literal.
  for (int index : {20, -1, 2147483647, -2147483647 - 1}) call("SelectRsaKey", {index});

  Bytes salt = {0x01, 0x02};
  Bytes password = {'p', 'w'};
  EXPECT_EQ(call("GetSha1Value"), toHex(sha1(concat(salt, password))));
  Bytes block = openEnvelope(call("GetRsaPassword"), 3);
  ASSERT_EQ(block.size(), 128u) << "the envelope must still open with key 3";
  // Two salt and two password bytes end the block, so its last four bytes are 01 02 'p' 'w'.
  EXPECT_EQ(Bytes(block.end() - 4, block.end()), concat(salt, password));
}

// A 128-byte block loses 11 bytes to the header, at least 8 filler bytes and the separator, which
// leaves 117. With the 56-byte salt that allows 61 password bytes, 47 when 14 bytes are added, and
// 45 when 16 are. One byte more must give an empty answer, not a cut payload.
TEST_F(ProtectedPasswordSession, TooLongAPayloadGivesNoEnvelope) {
  call("SetSalt", {std::string(112, '1')});  // 56 bytes
  type(std::string(61, 'p'));                // 117 bytes: the longest that fits
  EXPECT_EQ(call("GetRsaPassword").get<std::string>().size(), 256u);
  type(std::string(62, 'p'));
  EXPECT_EQ(call("GetRsaPassword"), "");
  type(std::string(47, 'p'));
  EXPECT_EQ(call("GetRsaPassword2").get<std::string>().size(), 256u);
  type(std::string(48, 'p'));
  EXPECT_EQ(call("GetRsaPassword2"), "");
  type(std::string(45, 'p'));
  EXPECT_EQ(call("GetRsaPassword3").get<std::string>().size(), 256u);
  type(std::string(46, 'p'));
  EXPECT_EQ(call("GetRsaPassword3"), "");
}

}  // namespace
}  // namespace ardo::testing
