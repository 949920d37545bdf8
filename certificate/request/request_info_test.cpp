/*
 * Checks the request encoders byte by byte and against OpenSSL. The attribute tests compare with
 * hand-written DER. The fixture tests share one generated 1024-bit key: SubjectPublicKeyInfo
 * encodes it, Info builds the request information around it, and Request signs and wraps that
 * information without a key store. OpenSSL then serves as the independent judge that parses the
 * result and verifies its signature. Sizes are tested at the last value that fits and the first
 * that does not.
 */
#include "certificate/request/request_info.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Two attributes with empty texts: 0x22 is 34, twice the 17 bytes of one attribute, and each 0x0F
// is 15, the 11-byte OID and two empty headers of 2 bytes.
const Bytes kEmptyAttributes = {0xA0, 0x22, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02, 0x31, 0x02, 0x13,
                                0x00, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                0xF7, 0x0D, 0x01, 0x09, 0x07, 0x31, 0x02, 0x13, 0x00};

// Returns the bytes written, or an empty vector on failure, with the code in *result. The length
// starts at -7 so that a success which forgot to set it would not pass as an empty result.
Bytes Attributes(const char* unstructured_name, const char* challenge_password, int* result) {
  std::array<unsigned char, 256> output{};
  int length = -7;
  *result = makeAttribute(output.data(), &length, unstructured_name, challenge_password);
  return *result == 0 ? Bytes(output.begin(), output.begin() + length) : Bytes{};
}

TEST(MakeAttribute, BothAttributesAlwaysPresentInOrder) {
  int result = -7;
  EXPECT_EQ(Attributes("", "", &result), kEmptyAttributes);
  EXPECT_EQ(result, 0);

  const Bytes written = Attributes("ab", "pwd", &result);
  ASSERT_EQ(result, 0);
  // Two header bytes and 34 bytes of framing make the 36; the texts add 2 and 3, for 41 in all.
  ASSERT_EQ(written.size(), 2u + 3u + 36u);
  EXPECT_EQ(written[1], 2 + 3 + 34);
  // The first attribute fills bytes 2 to 20, 19 in all: 17 is 2 + 15 for the SEQUENCE and 4 is 2 +
  // 2 for the SET.
  EXPECT_EQ((Bytes{written.begin() + 2, written.begin() + 21}),
            (Bytes{0x30, 17, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02, 0x31,
                   4, 0x13, 2, 'a', 'b'}));
  // The second starts right behind it, with 18 = 3 + 15 and 5 = 3 + 2.
  EXPECT_EQ((Bytes{written.begin() + 21, written.end()}),
            (Bytes{0x30, 18,   0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                   0x01, 0x09, 0x07, 0x31, 5,    0x13, 3,    'p',  'w',  'd'}));

  // 31 bytes in both texts is the limit and gives 98 bytes. A 32nd byte is then tried in each text
  // separately, so that a check missing for one of them would show.
  const std::string longest(31, 'x');
  EXPECT_EQ(Attributes(longest.c_str(), longest.c_str(), &result).size(), 98u);
  EXPECT_EQ(Attributes((longest + "x").c_str(), "", &result), Bytes{});
  EXPECT_EQ(result, -1);
  Attributes("", (longest + "x").c_str(), &result);
  EXPECT_EQ(result, -1);
}

// --- Against OpenSSL: a real 1024-bit key, its signature, its parser ---

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct RequestDeleter {
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Holds the RSA key for the whole suite, with helpers that carry it from raw key to finished
// request. The key is static because it is created once and shared by all fixture tests, which
// must not change it.
class RequestInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_.reset(EVP_RSA_gen(1024)); }
  static void TearDownTestSuite() { key_.reset(); }

  // Runs an OpenSSL encoder on the shared key. The null pointer makes the encoder allocate the
  // output, which is copied and then freed here. A negative length, OpenSSL's sign of failure,
  // becomes an empty vector.
  static Bytes Der(int (*encode)(const EVP_PKEY*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = encode(key_.get(), &der);
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
  }
  static int PublicKey(const EVP_PKEY* key, unsigned char** der) { return i2d_PublicKey(key, der); }
  static int PublicKeyInfo(const EVP_PKEY* key, unsigned char** der) {
    return i2d_PUBKEY(key, der);
  }

  // Uses makeDerPubkey, so the tests that build on it depend on that function too.
  // PublicKeyInfoMatchesOpenSsl compares its output with OpenSSL's own encoding.
  static Bytes SubjectPublicKeyInfo() {
    const Bytes raw = Der(PublicKey);  // PKCS #1 RSAPublicKey
    Bytes info(512);
    int length = 0;
    EXPECT_EQ(makeDerPubkey(raw.data(), static_cast<int>(raw.size()), info.data(), &length), 0);
    info.resize(static_cast<std::size_t>(length));
    return info;
  }

  // The request information of the texts (C ST L O OU CN E SN G T, U, P).
  static int Info(const std::array<const char*, 12>& t, const Bytes& key_info, Bytes* info) {
    // The buffer gets exactly the size that makeRequestContentInfo asks of its callers, and no
    // spare room beyond it.
    info->assign(kRequestInfoMaxLength, 0);
    int length = 0;
    const int result = makeRequestContentInfo(key_info.data(), static_cast<int>(key_info.size()),
                                              t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                                              t[9], t[10], t[11], info->data(), &length);
    // A failed call leaves an empty vector, so no test can mistake the zero filling for output.
    info->resize(result == 0 ? static_cast<std::size_t>(length) : 0);
    return result;
  }

  // Signs the information with SHA-1 and wraps it as the finished request.
  static Bytes Request(const Bytes& info) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::array<unsigned char, 128> signature{};
    // Passed in as the capacity and set to the real size by EVP_DigestSign.
    std::size_t signature_length = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &signature_length, info.data(),
                             info.size()),
              1);
    // The sum makeCSR uses, with the last 4 for the BIT STRING header: 323 bytes of information
    // give 4 + 323 + 15 + 4 + 128 = 474.
    const std::size_t total = 4 + info.size() + kSha1WithRsaAlgorithm.size() + 4 + 128;
    Bytes request(total);
    request[0] = 0x30;
    request[1] = 0x82;
    request[2] = static_cast<unsigned char>((total - 4) >> 8);
    request[3] = static_cast<unsigned char>(total - 4);
    // The information is copied unchanged, since the signature covers exactly these bytes.
    auto cursor = std::copy(info.begin(), info.end(), request.begin() + 4);
    cursor = std::copy(kSha1WithRsaAlgorithm.begin(), kSha1WithRsaAlgorithm.end(), cursor);
    constexpr std::array<unsigned char, 4> kSignatureHeader = {0x03, 0x81, 0x81, 0x00};
    cursor = std::copy(kSignatureHeader.begin(), kSignatureHeader.end(), cursor);
    std::copy(signature.begin(), signature.end(), cursor);
    return request;
  }

  static Key key_;
};

// A static member needs this definition outside the class. It starts out null and is filled by
// SetUpTestSuite.
Key RequestInfoTest::key_;

TEST_F(RequestInfoTest, PublicKeyInfoMatchesOpenSsl) {
  // Key generation is checked here and not in SetUpTestSuite, so a null key is reported as such
  // and not as a wrong encoding.
  ASSERT_NE(key_, nullptr);
  const Bytes raw = Der(PublicKey);
  // The fixed prefix holds for this length alone, so the comparison below would mean nothing for a
  // key of another size.
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(kRawPublicKeyLength));
  EXPECT_EQ(SubjectPublicKeyInfo(), Der(PublicKeyInfo));

  std::array<unsigned char, 512> output{};
  int length = -7;
  // One byte less and one byte more than 140 are both refused. The length still being -7 shows
  // that a refused call does not write it.
  EXPECT_EQ(makeDerPubkey(raw.data(), 139, output.data(), &length), -1);
  EXPECT_EQ(makeDerPubkey(raw.data(), 141, output.data(), &length), -1);
  EXPECT_EQ(length, -7);
}

TEST_F(RequestInfoTest, AllEmptyTextsGiveTheSmallestInformation) {
  std::array<const char*, 12> empty{};
  empty.fill("");
  Bytes info;
  ASSERT_EQ(Info(empty, SubjectPublicKeyInfo(), &info), 0);
  // 323 is 7 for header and version, 162 for the key information, 36 for the empty attributes and
  // 118 for a Name of ten empty values.
  ASSERT_EQ(info.size(), 323u);
  EXPECT_EQ((Bytes{info.begin(), info.begin() + 7}),
            (Bytes{0x30, 0x82, 0x01, 0x3F, 0x02, 0x01, 0x00}));
  // The attributes are the last part, so the final 36 bytes must equal the known encoding.
  EXPECT_EQ((Bytes{info.end() - 36, info.end()}), kEmptyAttributes);
  EXPECT_EQ(Request(info).size(), 474u);
}

TEST_F(RequestInfoTest, OpenSslVerifiesTheSignedRequest) {
  const std::array<const char*, 12> texts = {
      "CN",          "Zhejiang",           "Hangzhou", "Ardo",  "Payments",
      "Alice Smith", "alice@ardo.example", "Smith",    "Alice", "Engineer",
      "host-42",     "challenge pw"};
  Bytes info;
  ASSERT_EQ(Info(texts, SubjectPublicKeyInfo(), &info), 0);
  const Bytes request = Request(info);
  const unsigned char* cursor = request.data();
  std::unique_ptr<X509_REQ, RequestDeleter> parsed(
      d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
  ASSERT_NE(parsed, nullptr);
  // The parser stops after one request, so a cursor at the end proves that the outer length covers
  // every byte.
  EXPECT_EQ(cursor, request.data() + request.size());
  EXPECT_EQ(X509_REQ_verify(parsed.get(), key_.get()), 1);
  // PKCS #10 encodes its version 1 as the number 0.
  EXPECT_EQ(X509_REQ_get_version(parsed.get()), 0);

  // Re-encoding gives the same bytes: our encoding is canonical DER.
  unsigned char* again = nullptr;
  const int again_length = i2d_X509_REQ(parsed.get(), &again);
  EXPECT_EQ(Bytes(again, again + again_length), request);
  OPENSSL_free(again);

  ASSERT_EQ(X509_REQ_get_attr_count(parsed.get()), 2);
  // In the order makeAttribute writes them; the loop compares by position, so swapped attributes
  // would fail.
  const std::array<std::pair<int, const char*>, 2> attributes = {
      {{NID_pkcs9_unstructuredName, "host-42"}, {NID_pkcs9_challengePassword, "challenge pw"}}};
  for (int i = 0; i < 2; ++i) {
    X509_ATTRIBUTE* attribute = X509_REQ_get_attr(parsed.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)), attributes[i].first);
    ASSERT_EQ(X509_ATTRIBUTE_count(attribute), 1);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // The type must be confirmed before the next line reads the printablestring member of the
    // union, hence ASSERT and not EXPECT.
    ASSERT_EQ(ASN1_TYPE_get(value), V_ASN1_PRINTABLESTRING);
    const ASN1_STRING* text = value->value.printablestring;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                          static_cast<std::size_t>(ASN1_STRING_length(text))),
              attributes[i].second);
  }
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(parsed.get())), 10);
}

TEST_F(RequestInfoTest, FailsWhenTheNameOrTheKeyInformationDoesNotFit) {
  const Bytes key_info = SubjectPublicKeyInfo();
  const std::string long_value(48, 'v');
  std::array<const char*, 12> texts{};
  texts.fill("");
  // Three values of 48 characters, one of 4 and one of 96 bring the Name exactly to its limit,
  // while the other five stay empty but are still encoded.
  texts[0] = texts[1] = texts[2] = long_value.c_str();
  texts[3] = "dddd";
  const std::string email(96, 'e');
  texts[6] = email.c_str();  // a Name of exactly 512 bytes
  Bytes info;
  ASSERT_EQ(Info(texts, key_info, &info), 0);
  // With the Name at its maximum and empty attributes the total is 717. Only the attribute texts
  // could still bring it up to 779.
  EXPECT_EQ(info.size(), 7u + 512u + 162u + 36u);
  // One more character adds two bytes to the Name, so the step goes from 512 straight to 514.
  texts[3] = "ddddd";  // 514
  EXPECT_EQ(Info(texts, key_info, &info), -1);

  // 163 bytes, one over the limit. The fourth value is emptied first so that the Name fits again
  // and the key information is the only cause of failure.
  Bytes oversized = key_info;
  oversized.push_back(0);
  texts[3] = "";
  EXPECT_EQ(Info(texts, oversized, &info), -1);
  // The valid key information is back in use, so the 32-character challenge password alone makes
  // this call fail, which shows that a makeAttribute failure is passed on.
  const std::string too_long(32, 'p');
  texts[11] = too_long.c_str();
  EXPECT_EQ(Info(texts, key_info, &info), -1);
}

}  // namespace
