#include "certificate/keychain/certificate_properties.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "certificate/common/codecs.h"
#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/fake_key_store.h"

namespace {

using ardo::keychain::KeyStoreCertificate;
using ardo::keychain::testing::Bytes;
using ardo::keychain::testing::BytesOf;
using ardo::keychain::testing::FakeCertificate;
using ardo::keychain::testing::FakeCertificateContents;
using ardo::keychain::testing::FakeServices;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The development root as the build embeds it: its Base64 body and DER.
struct RootText {
  std::string base64;
  Bytes der;
};

RootText DevelopmentRoot() {
  const std::string pem =
      ReadFile(std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root/root_ca.pem");
  RootText root;
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CERTIFICATE") == std::string::npos) root.base64 += line;
  }
  root.der.resize(root.base64.size());
  int length = 0;
  EXPECT_EQ(Base64_Decode(root.base64.data(), static_cast<int>(root.base64.size()), root.der.data(),
                          static_cast<int>(root.der.size()), &length),
            0);
  root.der.resize(static_cast<std::size_t>(length));
  return root;
}

std::string Lines(const std::string& base64, const std::string& indent, const std::string& eol,
                  std::size_t width = 64) {
  std::string text;
  for (std::size_t i = 0; i < base64.size(); i += width) {
    text += indent + base64.substr(i, width) + eol;
  }
  return text;
}

class CertificatePropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { ardo::keychain::SetKeyStoreServices(services); }
  void TearDown() override { ardo::keychain::SetKeyStoreServices(nullptr); }

  // createSecCertificate's code, and the DER it parsed on success.
  std::pair<int, Bytes> Parse(const std::string& text) {
    AutoReleaseCF<KeyStoreCertificate> certificate;
    const int result = createSecCertificate(text.c_str(), certificate.GetRefAddress());
    Bytes der;
    if (certificate) der.assign(certificate->Der().begin(), certificate->Der().end());
    EXPECT_EQ(result == 0, static_cast<bool>(certificate));
    return {result, der};
  }

  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  RootText root = DevelopmentRoot();
};

TEST(CompareOidsTest, ComparesCountsThenBytes) {
  const unsigned char first[] = {0x55, 0x04, 0x03};
  const unsigned char other[] = {0x55, 0x04, 0x04};
  const CSSM_OID a{3, first};
  const CSSM_OID b{3, other};
  const CSSM_OID shorter{2, first};
  const CSSM_OID broken{3, nullptr};
  EXPECT_EQ(compareOids(&a, &CSSMOID_CommonName), 0);
  EXPECT_EQ(compareOids(nullptr, &a), -1);
  EXPECT_EQ(compareOids(&a, nullptr), -1);
  EXPECT_EQ(compareOids(&a, &broken), -1);
  EXPECT_EQ(compareOids(&a, &shorter), -2);
  EXPECT_EQ(compareOids(&a, &b), -3);
  EXPECT_EQ(compareOids(&CSSMOID_EmailAddress, &CSSMOID_EmailAddress), 0);
  EXPECT_EQ(compareOids(&CSSMOID_Surname, &CSSMOID_SerialNumber), -3);
}

TEST_F(CertificatePropertiesTest, AcceptsTheLayoutsOfPemText) {
  const std::string& body = root.base64;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain LF",
       "-----BEGIN CERTIFICATE-----\n" + Lines(body, "", "\n") + "-----END CERTIFICATE-----\n"},
      {"CR LF", "-----BEGIN CERTIFICATE-----\r\n" + Lines(body, "", "\r\n") +
                    "-----END CERTIFICATE-----\r\n"},
      // The built-in root's layout: every line TAB-indented, no final LF.
      {"TABs",
       "\t-----BEGIN CERTIFICATE-----\n" + Lines(body, "\t", "\n") + "\t-----END CERTIFICATE-----"},
      {"no dashes", "BEGIN CERTIFICATE\n" + Lines(body, "  ", "\n", 76) + "END CERTIFICATE"},
      {"text around",
       "Subject: someone\nxx BEGIN CERTIFICATE yy\n" + body + "\nzz END CERTIFICATE\ntrailer"},
  };
  for (const auto& c : cases) {
    const auto [result, der] = Parse(c.text);
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(der, root.der) << c.name;
  }
}

TEST_F(CertificatePropertiesTest, RefusesBrokenTextWithItsCode) {
  const std::string& body = root.base64;
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string end = "-----END CERTIFICATE-----\n";
  std::string not_der;
  {
    const std::string hello = "hello, not a certificate";
    not_der.resize(64);
    int length = 0;
    Base64_Encode(reinterpret_cast<const unsigned char*>(hello.data()),
                  static_cast<int>(hello.size()), not_der.data(), 64, &length);
    not_der.resize(static_cast<std::size_t>(length));
  }
  const struct {
    const char* name;
    std::string text;
    int code;
  } cases[] = {
      {"empty", "", -1},
      {"no begin marker", Lines(body, "", "\n") + end, -1},
      {"private key", "-----BEGIN PRIVATE KEY-----\n" + Lines(body, "", "\n") + end, -1},
      {"begin line without end", "-----BEGIN CERTIFICATE-----", -2},
      {"no end marker", begin + Lines(body, "", "\n"), -3},
      {"end marker before begin", end + begin + Lines(body, "", "\n"), -3},
      {"end marker on the first body line", begin + body + end, -4},
      {"empty body", begin + end, -4},
      {"header line", begin + "Proc-Type: 4,ENCRYPTED\n" + Lines(body, "", "\n") + end, -5},
      {"not Base64", begin + "!!!!\n" + end, -5},
      {"cut short", begin + body.substr(0, body.size() - 3) + "\n" + end, -5},
      {"too long", begin + Lines(std::string(8204, 'A'), "", "\n") + end, -5},
      {"not DER", begin + not_der + "\n" + end, -6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text).first, c.code) << c.name;
  }
  // The longest body that fits is decoded (and here refused as not DER).
  EXPECT_EQ(Parse(begin + Lines(std::string(8200, 'A'), "", "\n") + end).first, -6);
  SecCertificateRef untouched = nullptr;
  EXPECT_EQ(createSecCertificate(nullptr, &untouched), -1);
  EXPECT_EQ(createSecCertificate((begin + body + "\n" + end).c_str(), nullptr), -1);
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(CertificatePropertiesTest, AnEndMarkerAfterTheLastBase64LeavesThatLineOut) {
  // The body's last line and the end marker share a line: that line is dropped.
  const std::string& body = root.base64;
  const std::size_t cut = body.size() - 8;
  const std::string text = "-----BEGIN CERTIFICATE-----\n" + Lines(body.substr(0, cut), "", "\n") +
                           body.substr(cut) + "-----END CERTIFICATE-----";
  const auto [result, der] = Parse(text);
  EXPECT_NE(der, root.der);
  EXPECT_TRUE(result == -5 || result == 0) << result;
}

TEST_F(CertificatePropertiesTest, WithoutInstalledServicesNothingIsACertificate) {
  ardo::keychain::SetKeyStoreServices(nullptr);
  const std::string text =
      "-----BEGIN CERTIFICATE-----\n" + root.base64 + "\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(Parse(text).first, -6);
}

TEST(GetCertificateProperityTest, ReadsTheIssuerFirstAndTheSerialFromTheStoreItem) {
  FakeCertificateContents contents;
  contents.der = {0x30, 0x00};
  contents.issuer = {{CSSMOID_CountryName, BytesOf("DE"), 0x13},
                     {CSSMOID_CommonName, BytesOf("Ardo Root"), 0x0C}};
  contents.subject = {{CSSMOID_CommonName, BytesOf("Erika"), 0x0C},
                      {CSSMOID_Surname, BytesOf("Mustermann"), 0x0C},
                      {CSSMOID_Title, {0x00, 'D', 0x00, 'r'}, 0x1E}};
  contents.serial = {0x01, 0x02, 0x03};
  FakeCertificate stored(contents, true);
  FakeCertificate parsed(contents, false);

  unsigned char buffer[16] = {};
  int length = sizeof buffer;
  ASSERT_EQ(getCertificateProperity(&stored, &CSSMOID_CommonName, buffer, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length)),
            "Ardo Root");
  length = sizeof buffer;
  ASSERT_EQ(getCertificateProperity(&stored, &CSSMOID_Surname, buffer, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length)),
            "Mustermann");
  // Values come unconverted, whatever their string type.
  length = sizeof buffer;
  ASSERT_EQ(getCertificateProperity(&stored, &CSSMOID_Title, buffer, &length), 0);
  EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x00, 'D', 0x00, 'r'}));
  length = sizeof buffer;
  EXPECT_EQ(getCertificateProperity(&stored, &CSSMOID_GivenName, buffer, &length), -1);

  // Too long: -2 and nothing copied.
  unsigned char small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  length = 4;
  EXPECT_EQ(getCertificateProperity(&stored, &CSSMOID_CommonName, small, &length), -2);
  EXPECT_EQ(Bytes(small, small + 4), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(length, 4);

  length = sizeof buffer;
  ASSERT_EQ(getCertificateProperity(&stored, &CSSMOID_SerialNumber, buffer, &length), 0);
  EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x03, 0x02, 0x01}));
  length = 2;
  EXPECT_EQ(getCertificateProperity(&stored, &CSSMOID_SerialNumber, buffer, &length), -2);
  length = sizeof buffer;
  EXPECT_EQ(getCertificateProperity(&parsed, &CSSMOID_SerialNumber, buffer, &length), -200);
  EXPECT_EQ(getCertificateProperity(nullptr, &CSSMOID_SerialNumber, buffer, &length), -200);
  EXPECT_EQ(getCertificateProperity(nullptr, &CSSMOID_CommonName, buffer, &length), -1);
  EXPECT_EQ(getCertificateProperity(&stored, &CSSMOID_CommonName, buffer, nullptr), -2);
}

}  // namespace
