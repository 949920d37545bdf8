// A certification authority on OpenSSL for key store tests: it issues X.509
// certificates for RSA public keys (given as RSAPublicKey DER) with chosen
// serial numbers and subject names, signed with SHA-256 unless asked otherwise.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ardo::testing {

using Bytes = std::vector<unsigned char>;

// One attribute of a name. value holds the content bytes exactly as they are
// to be encoded (UCS-2 big-endian for a BMPString); string_type is OpenSSL's
// V_ASN1_* number of the string type (default UTF8String).
struct NameEntry {
  std::string type;  // "C", "ST", "L", "O", "OU", "CN", "SN", "GN", "title", "emailAddress"
  std::string value;
  int string_type = 12;  // V_ASN1_UTF8STRING
};

// An ASCII text as BMPString content bytes (00 xx for each character).
std::string BmpString(std::string_view ascii);

struct CertificateOrder {
  Bytes rsa_public_key;   // RSAPublicKey DER of the subject's key
  Bytes serial = {0x01};  // unsigned, most significant byte first
  std::vector<NameEntry> subject;
  std::string digest = "SHA256";  // OpenSSL's name of the signature's digest
};

class TestCa {
 public:
  // The development root of tests/fixtures/development-root.
  static TestCa DevelopmentRoot();
  // A fresh self-signed CA (RSA 2048) with the given name: a foreign issuer.
  static TestCa Generate(const std::vector<NameEntry>& name);
  // A fresh self-signed CA (RSA 2048) whose name is exactly other's (the same
  // DER) but whose key is its own: it issues certificates that name other
  // as their issuer without other's signature.
  static TestCa Impersonating(const TestCa& other);

  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;
  ~TestCa();

  Bytes IssueDer(const CertificateOrder& order) const;
  std::string IssuePem(const CertificateOrder& order) const;
  std::string CertificatePem() const;

 private:
  struct State;
  explicit TestCa(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Text of a DER certificate as PEM with LF line ends.
std::string PemOf(std::span<const unsigned char> der);

// A fresh RSA public key (RSAPublicKey DER) whose private key nobody keeps.
Bytes GenerateRsaPublicKey(int bits = 1024);

// True when signature is a valid SHA-1-with-RSA PKCS #1 v1.5 signature of
// data under the RSAPublicKey.
bool VerifySha1RsaSignature(std::span<const unsigned char> rsa_public_key,
                            std::span<const unsigned char> data,
                            std::span<const unsigned char> signature);

// Reads a whole file.
std::string ReadFile(const std::string& path);

// Runs a shell command and returns its standard output ("" if it failed).
std::string RunCommand(const std::string& command, int* exit_status = nullptr);

}  // namespace ardo::testing
