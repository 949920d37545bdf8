/*
 * Builds X.509 certificates with OpenSSL for tests, from a root that is read from disk or
 * generated in memory. A CA's state pairs a private key with its certificate; issuing takes the
 * issuer name from that certificate and signs with that key. Generated roots and issued
 * certificates both go through MakeCertificate, and the results leave as DER or as PEM text
 * wrapped around it. Failed checks on OpenSSL calls throw std::runtime_error. The remaining
 * helpers make RSA keys, verify signatures, read files and run shell commands.
 */
#include "tests/keychain/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ardo::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using UniqueKey = std::unique_ptr<EVP_PKEY, KeyFree>;
using UniqueCertificate = std::unique_ptr<X509, CertificateFree>;
using UniqueName = std::unique_ptr<X509_NAME, NameFree>;
using UniqueBio = std::unique_ptr<BIO, BioFree>;

void Check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

UniqueKey PublicKeyFromRsaDer(std::span<const unsigned char> der) {
  // d2i_PublicKey advances the pointer it is given, so it gets a local cursor.
  const unsigned char* cursor = der.data();
  UniqueKey key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size())));
  Check(key != nullptr, "d2i_PublicKey");
  return key;
}

UniqueName NameOf(const std::vector<NameEntry>& entries) {
  UniqueName name(X509_NAME_new());
  for (const NameEntry& entry : entries) {
    // The arguments -1 and 0 append each entry as a new component, so the vector's order is the
    // order in the name. Passing the length explicitly lets a value contain zero bytes, as the
    // output of BmpString does.
    Check(X509_NAME_add_entry_by_txt(name.get(), entry.type.c_str(), entry.string_type,
                                     reinterpret_cast<const unsigned char*>(entry.value.data()),
                                     static_cast<int>(entry.value.size()), -1, 0) == 1,
          "X509_NAME_add_entry_by_txt");
  }
  return name;
}

Bytes DerOf(X509* certificate) {
  // Starting from null makes i2d_X509 allocate the output itself; it is copied into bytes and then
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  Check(length > 0, "i2d_X509");
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// Borrows all its pointer arguments: the setters copy the names and take their own hold on the
// key, so the caller still owns what it passed. Passing one name as subject and issuer, with
// signing_key equal to subject_key, gives a self-signed certificate.
UniqueCertificate MakeCertificate(EVP_PKEY* subject_key, X509_NAME* subject, X509_NAME* issuer,
                                  std::span<const unsigned char> serial, EVP_PKEY* signing_key,
                                  bool is_ca, const EVP_MD* digest = EVP_sha256()) {
  UniqueCertificate certificate(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  Check(X509_set_version(certificate.get(), 2) == 1, "X509_set_version");
  // The serial bytes are read as an unsigned big-endian number: 01 00 becomes 256, and leading
  // zero bytes do not survive.
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  Check(number != nullptr, "BN_bin2bn");
  ASN1_INTEGER* serial_integer = BN_to_ASN1_INTEGER(number, nullptr);
  BN_free(number);
  Check(serial_integer != nullptr, "BN_to_ASN1_INTEGER");
  X509_set_serialNumber(certificate.get(), serial_integer);
  ASN1_INTEGER_free(serial_integer);
  // Validity starts an hour in the past, so a clock that runs slightly behind still accepts a
  // fresh certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
  Check(X509_set_subject_name(certificate.get(), subject) == 1, "X509_set_subject_name");
  Check(X509_set_issuer_name(certificate.get(), issuer) == 1, "X509_set_issuer_name");
  Check(X509_set_pubkey(certificate.get(), subject_key) == 1, "X509_set_pubkey");
  if (is_ca) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores a copy, so the extension is still freed here.
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // EVP_get_digestbyname returns null for a name it does not know, so an order with such a digest
  // stops here.
  Check(digest != nullptr, "digest");
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, hence the test for a positive value.
  Check(X509_sign(certificate.get(), signing_key, digest) > 0, "X509_sign");
  return certificate;
}

}  // namespace

struct TestCa::State {
  UniqueKey key;
  UniqueCertificate certificate;
};

// The special members are defined below State because destroying a unique_ptr to it needs the
// complete type.
TestCa::TestCa(std::unique_ptr<State> state) : state_(std::move(state)) {}
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;
TestCa::~TestCa() = default;

TestCa TestCa::DevelopmentRoot() {
  const std::string directory = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root/";
  auto state = std::make_unique<State>();
  const std::string key_text = ReadFile(directory + "root_ca_key.pem");
  const std::string certificate_text = ReadFile(directory + "root_ca.pem");
  // The memory BIO reads straight from the string without copying it, so key_text must outlive
  // key_bio.
  UniqueBio key_bio(BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())));
  state->key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(state->key != nullptr, "root key");
  UniqueBio certificate_bio(
      BIO_new_mem_buf(certificate_text.data(), static_cast<int>(certificate_text.size())));
  state->certificate.reset(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  Check(state->certificate != nullptr, "root certificate");
  return TestCa(std::move(state));
}

TestCa TestCa::Generate(const std::vector<NameEntry>& name) {
  auto state = std::make_unique<State>();
  state->key.reset(EVP_RSA_gen(2048));
  Check(state->key != nullptr, "EVP_RSA_gen");
  const UniqueName x509_name = NameOf(name);
  const std::array<unsigned char, 1> serial{0x01};
  state->certificate = MakeCertificate(state->key.get(), x509_name.get(), x509_name.get(), serial,
                                       state->key.get(), true);
  return TestCa(std::move(state));
}

// Makes a self-signed root with the same subject name as the other CA but a fresh key. Its
// certificates match the other root by issuer name, while their signatures do not verify with that
// root's key.
TestCa TestCa::Impersonating(const TestCa& other) {
  auto state = std::make_unique<State>();
  state->key.reset(EVP_RSA_gen(2048));
  Check(state->key != nullptr, "EVP_RSA_gen");
  // This pointer still belongs to the other certificate and must not be freed here.
  X509_NAME* const name = X509_get_subject_name(other.state_->certificate.get());
  const std::array<unsigned char, 1> serial{0x01};
  state->certificate =
      MakeCertificate(state->key.get(), name, name, serial, state->key.get(), true);
  return TestCa(std::move(state));
}

Bytes TestCa::IssueDer(const CertificateOrder& order) const {
  const UniqueKey subject_key = PublicKeyFromRsaDer(order.rsa_public_key);
  const UniqueName subject = NameOf(order.subject);
  const UniqueCertificate certificate = MakeCertificate(
      subject_key.get(), subject.get(), X509_get_subject_name(state_->certificate.get()),
      order.serial, state_->key.get(), false, EVP_get_digestbyname(order.digest.c_str()));
  return DerOf(certificate.get());
}

std::string TestCa::IssuePem(const CertificateOrder& order) const { return PemOf(IssueDer(order)); }

std::string TestCa::CertificatePem() const { return PemOf(DerOf(state_->certificate.get())); }

// Widens each ASCII character to two big-endian bytes, as BMPString requires: "CN" becomes 00 43
// 00 4E.
std::string BmpString(std::string_view ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes.push_back('\0');
    bytes.push_back(c);
  }
  return bytes;
}

std::string PemOf(std::span<const unsigned char> der) {
  // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock adds
  // a terminating null. Four bytes need 8 + 1 = 9; the returned length leaves out the null, so the
  // resize drops it.
  std::string body((der.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data()), der.data(),
                                     static_cast<int>(der.size()));
  body.resize(static_cast<std::size_t>(length));
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // substr stops at the end of the string, so the last line may be shorter: 100 characters give
  // lines of 64 and 36.
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

Bytes GenerateRsaPublicKey(int bits) {
  const UniqueKey key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  Check(key != nullptr, "EVP_RSA_gen");
  unsigned char* der = nullptr;
  const int length = i2d_PublicKey(key.get(), &der);
  Check(length > 0, "i2d_PublicKey");
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// Returns false for a signature that does not match, but throws if the public key cannot be
// parsed.
bool VerifySha1RsaSignature(std::span<const unsigned char> rsa_public_key,
                            std::span<const unsigned char> data,
                            std::span<const unsigned char> signature) {
  const UniqueKey key = PublicKeyFromRsaDer(rsa_public_key);
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1) {
    return false;
  }
  // Verification can return 0 or a negative value on failure, so only exactly 1 counts as success.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                          data.size()) == 1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the command through the shell and returns its standard output. The exit status is -1 if the
// command did not exit normally, for example when a signal ended it.
std::string RunCommand(const std::string& command, int* exit_status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t count = 0;
  // Reading to the end before pclose matters: a child that fills the pipe blocks until someone
  // reads it.
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace ardo::testing
