#include "certificate/service/certificate.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/wiped_buffer.h"
#include "certificate/common/codecs.h"
#include "certificate/common/log.h"
#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/user_certificates.h"
#include "certificate/request/make_csr.h"
#include "certificate/service/host_password_prompt.h"
#include "certificate/service/host_signature_approver.h"
#include "certificate/service/root_ca.h"
#include "certificate/service/subject_common_name.h"

namespace ardo::certificate {
namespace {

// FindCert's criterion names and the attribute each stands for, in the order
// they are tried. SN is the surname, not the serial number.
struct Criterion {
  const char* name;
  const CSSM_OID* attribute;
};
constexpr std::array<Criterion, 10> kCriteria{{
    {"C", &CSSMOID_CountryName},
    {"ST", &CSSMOID_StateProvinceName},
    {"L", &CSSMOID_LocalityName},
    {"O", &CSSMOID_OrganizationName},
    {"OU", &CSSMOID_OrganizationalUnitName},
    {"SN", &CSSMOID_Surname},
    {"CN", &CSSMOID_CommonName},
    {"E", &CSSMOID_EmailAddress},
    {"G", &CSSMOID_GivenName},
    {"T", &CSSMOID_Title},
}};

const CSSM_OID* CriterionAttribute(const char* name) {
  for (const Criterion& criterion : kCriteria) {
    if (strcasecmp(criterion.name, name) == 0) return criterion.attribute;
  }
  return nullptr;
}

// The serial number as the keychain functions take it: 8 bytes, least
// significant first. Text whose digits denote a number beyond 64 bits names
// no certificate (it would wrap to another one's number): nullopt.
std::optional<std::array<unsigned char, 8>> SerialBytes(const char* text) {
  if (!LeadingDigitsFitIn64Bits(text)) return std::nullopt;
  std::uint64_t value = 0;
  StringToInt64(text, &value);
  std::array<unsigned char, 8> bytes{};
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(value);
    value >>= 8;
  }
  return bytes;
}

std::uint64_t SerialValue(const std::array<unsigned char, 8>& bytes) {
  std::uint64_t value = 0;
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) value = (value << 8) | *byte;
  return value;
}

bool IsAsciiLetter(char c) {
  const auto folded = static_cast<unsigned char>(c | 0x20);
  return folded >= 'a' && folded <= 'z';
}

constexpr char szHeader[] = "-----BEGIN CERTIFICATE REQUEST-----";
constexpr char szTail[] = "-----END CERTIFICATE REQUEST-----\n";
constexpr std::size_t kPemLineLength = 64;

std::optional<std::string> HomeFromPasswordDatabase() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::optional<std::string> Certificate::KeychainPathFromEnvironment() {
  std::optional<std::string> home;
  // An empty HOME names no directory: it would put the store under "/".
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
    home = value;
  } else {
    home = HomeFromPasswordDatabase();
  }
  if (!home) return std::nullopt;
  // A relative home would put the store under whatever directory the browser
  // was started in; a cut path would put it somewhere else in the home.
  if ((*home)[0] != '/') {
    Log::GetInstance()->WriteLine("Certificate::Certificate-->HOME is not an absolute path");
    return std::nullopt;
  }
  char path[kKeychainPathSize] = {};
  const int length =
      std::snprintf(path, sizeof path, "%s/Library/Keychains/Pelmar.Keychain", home->c_str());
  if (length < 0 || length >= kKeychainPathSize) {
    Log::GetInstance()->WriteLine("Certificate::Certificate-->keychain path longer than %d",
                                  kKeychainPathSize - 1);
    return std::nullopt;
  }
  return std::string(path);
}

Certificate* Certificate::GetInstance() {
  static Certificate s_Certificate(KeychainPathFromEnvironment(), MakeHostPasswordPrompt(),
                                   MakeHostSignatureApprover());
  return &s_Certificate;
}

Certificate::Certificate(std::optional<std::string> keychain_path,
                         std::shared_ptr<keychain::KeyStorePasswordPrompt> prompt,
                         std::shared_ptr<SignatureApprover> approver)
    : m_keychainPath(std::move(keychain_path)),
      m_prompt(std::move(prompt)),
      m_approval(std::move(approver)) {
  Keychain();
  // The plug-in builds the service inside a page's first call: that call
  // does not ask the user a second time, the next one does.
  m_keychainRetryDeferred = m_keychainRef.Get() == nullptr;
  GetIssureName();
}

SecKeychainRef Certificate::Keychain() {
  if (m_keychainRef.Get() != nullptr || !m_keychainPath) return m_keychainRef.Get();
  if (m_keychainRetryDeferred) {
    m_keychainRetryDeferred = false;
    return nullptr;
  }
  // An existing store is opened (it asks for its password only when a
  // private key is used); a new one asks for the password it is to have.
  // After a failed attempt the store may exist without a password (the
  // prompt was declined): creating it again opens it and asks once more.
  const bool exists = !m_keychainAttempted && access(m_keychainPath->c_str(), R_OK) == 0;
  m_keychainAttempted = true;
  auto store = exists ? keychain::OpenKeyStore(*m_keychainPath, m_prompt)
                      : keychain::CreateKeyStore(*m_keychainPath, m_prompt);
  if (store.ok()) *m_keychainRef.GetRefAddress() = store.value.release();
  return m_keychainRef.Get();
}

int32_t Certificate::GetIssureName() {
  m_szIssuerName[0] = '\0';
  AutoReleaseCF<keychain::KeyStoreCertificate> root;
  if (createSecCertificate(g_szRootCA, root.GetRefAddress()) != 0) return -1;
  int32_t length = kIssuerNameSize;
  char name[kIssuerNameSize] = {};
  if (getCertificateProperity(root.Get(), &CSSMOID_CommonName,
                              reinterpret_cast<unsigned char*>(name), &length) != 0) {
    return -1;
  }
  // A name that leaves no room for its terminator is not taken.
  if (length < 0 || length >= kIssuerNameSize) return -1;
  std::memcpy(m_szIssuerName, name, static_cast<std::size_t>(length));
  m_szIssuerName[length] = '\0';
  return 0;
}

int32_t Certificate::ImportCert(const char* pszCert, const unsigned char* pbPublicKeyBlob,
                                int32_t lPublicKeyBlobLen,
                                const unsigned char* /*pbPrivateKeyBlob*/,
                                int32_t /*lPrivateKeyBlobLen*/) {
  if (pszCert == nullptr) pszCert = "";
  const SecKeychainRef keychain = Keychain();  // opened once per call, at most
  const int result = verifyCertAndPublicKey(keychain, pszCert, pbPublicKeyBlob, lPublicKeyBlobLen);
  if (result != 0) {
    Log::GetInstance()->WriteLine(
        "Certificate::ImportCert-->verifyCertAndPublicKey error(nResult=%d,lPublicKeyBlobLen =%d)",
        result, lPublicKeyBlobLen);
    return -1;
  }
  // The issuer's name alone proves nothing: anyone can write the root's name
  // into a certificate. Only one the root signed is installed, and a refused
  // one leaves the store as it was.
  if (verifyIssuerSignature(keychain, pszCert, g_szRootCA) != 0) {
    Log::GetInstance()->WriteLine("Certificate::ImportCert-->verifyIssuerSignature error");
    return -4;
  }
  if (importCARootCertificate(keychain, g_szRootCA) != 0) {
    Log::GetInstance()->WriteLine("Certificate::ImportCert-->importCARootCertificate error");
    return -2;
  }
  if (importUserCertificate(keychain, pszCert) != 0) {
    Log::GetInstance()->WriteLine("Certificate::ImportCert-->importUserCertificate error");
    return -3;
  }
  return 0;
}

int32_t Certificate::FindCert(const char* pszCriterion, const char* pszValue, char* pszOut,
                              int32_t lOutCapacity) {
  if (pszOut == nullptr) return -1;
  const CSSM_OID* attribute = pszCriterion == nullptr ? nullptr : CriterionAttribute(pszCriterion);
  if (attribute == nullptr) return -2;
  std::array<unsigned char, 8> serial{};
  if (!HasIssuerName() ||
      findUserCertificate(Keychain(), attribute, pszValue == nullptr ? "" : pszValue,
                          m_szIssuerName, serial.data(), static_cast<int>(serial.size())) != 0) {
    return -3;
  }
  const std::uint64_t value = SerialValue(serial);
  char text[40] = {};
  Int64ToString(&value, text);
  const auto length = static_cast<int32_t>(std::strlen(text));
  if (length > lOutCapacity - 1) return -4;
  std::memcpy(pszOut, text, static_cast<std::size_t>(length) + 1);
  return 0;
}

int32_t Certificate::IsCertExist(const char* pszSerialNumber) {
  if (pszSerialNumber == nullptr) return -1;
  const auto serial = SerialBytes(pszSerialNumber);
  if (!serial || !HasIssuerName() ||
      testUserCertificate(Keychain(), serial->data(), static_cast<int>(serial->size()),
                          m_szIssuerName) != 0) {
    return -2;
  }
  return 0;
}

int32_t Certificate::DelCert(const char* pszSerialNumber) {
  const auto serial = SerialBytes(pszSerialNumber == nullptr ? "" : pszSerialNumber);
  if (!serial || !HasIssuerName() ||
      destroyUserCertificate(Keychain(), serial->data(), static_cast<int>(serial->size()),
                             m_szIssuerName) != 0) {
    return -1;
  }
  return 0;
}

void Certificate::GetSubjectItem(const char* pszSubject, const char* pszKey, char* pszOut,
                                 int32_t lCapacity) {
  if (pszOut == nullptr || lCapacity <= 0) return;
  char work[kSubjectValueSize] = {};
  if (pszSubject != nullptr && pszKey != nullptr) {
    char search[32] = {};  // at most 30 characters of the key, then "="
    std::strncpy(search, pszKey, 30);
    std::strcat(search, "=");
    const std::size_t search_length = std::strlen(search);
    const char* match = std::strstr(pszSubject, search);
    // A match right after a letter is the end of a longer key (T in ST).
    while (match != nullptr && match != pszSubject && IsAsciiLetter(match[-1])) {
      match = std::strstr(match + 1, search);
    }
    if (match != nullptr) {
      const char* value = match + search_length;
      const std::size_t length = std::min(std::strcspn(value, ",/"), sizeof work - 1);
      std::memcpy(work, value, length);
    }
  }
  if (work[0] == '\0') std::strcpy(work, "XX");
  std::strncpy(pszOut, work, static_cast<std::size_t>(lCapacity));
}

int32_t Certificate::GetCSR(const char* pszSubject, const char* pszUnstructuredName,
                            const char* pszChallengePassword, unsigned char* pbPublicKeyBlob,
                            int32_t lPublicKeyBlobCapacity, int32_t* plPublicKeyBlobLen,
                            char* pszCSR, int32_t lCSRCapacity) {
  Log::GetInstance()->WriteLine("Enter Certificate::GetCSR-->lPublicKeyBlobLen:%d",
                                lPublicKeyBlobCapacity);
  // C, ST, L, O, OU, CN, E, SN, G, T: the order makeCSR takes them in.
  static constexpr std::array<const char*, 10> kKeys{"C",  "ST", "L",  "O", "OU",
                                                     "CN", "E",  "SN", "G", "T"};
  char values[kKeys.size()][kSubjectValueSize] = {};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    GetSubjectItem(pszSubject, kKeys[i], values[i], kSubjectValueSize);
  }

  // The request carries the challenge password: every copy is wiped.
  ardo::WipedBuffer<unsigned char> request(kRequestBufferSize);
  int request_length = 0;
  std::array<unsigned char, kRequestBufferSize> key{};
  int key_length = 0;
  if (request.data() == nullptr ||
      makeCSR(Keychain(), values[0], values[1], values[2], values[3], values[4], values[5],
              values[6], values[7], values[8], values[9],
              pszUnstructuredName == nullptr ? "" : pszUnstructuredName,
              pszChallengePassword == nullptr ? "" : pszChallengePassword, request.data(),
              kRequestBufferSize, &request_length, key.data(), static_cast<int>(key.size()),
              &key_length) != 0 ||
      request_length < 0 || request_length > kRequestBufferSize || key_length < 0 ||
      key_length > static_cast<int>(key.size())) {
    Log::GetInstance()->WriteLine("Certificate::GetCSR-->makeCSR error");
    return -1;
  }
  Log::GetInstance()->WriteLine("Certificate::GetCSR-->nOutPublicKeyBlobLen:%d", key_length);

  const std::size_t base64_size = (4 * static_cast<std::size_t>(request_length)) / 3 + 20;
  ardo::WipedBuffer<char> base64(base64_size);
  int base64_length = 0;
  if (base64.data() == nullptr ||
      Base64_Encode(request.data(), request_length, base64.data(), static_cast<int>(base64_size),
                    &base64_length) != 0) {
    Log::GetInstance()->WriteLine("Certificate::GetCSR-->Base64_Encode error");
    return -2;
  }

  // Header, a line feed before every 64 characters, a line feed after the
  // last one, then the footer (whose static ends in a line feed).
  ardo::WipedBuffer<char> outBuffer(2 * static_cast<std::size_t>(base64_length) + 256);
  if (outBuffer.data() == nullptr) {
    Log::GetInstance()->WriteLine(
        "Certificate::GetCSR-->nCSRLen < strlen(outBuffer.GetBuffer()) error");
    return -3;
  }
  char* cursor = outBuffer.data();
  cursor = std::copy_n(szHeader, sizeof szHeader - 1, cursor);
  for (int i = 0; i < base64_length; ++i) {
    if (static_cast<std::size_t>(i) % kPemLineLength == 0) *cursor++ = '\n';
    *cursor++ = base64.data()[i];
  }
  *cursor++ = '\n';
  cursor = std::copy_n(szTail, sizeof szTail - 1, cursor);
  *cursor = '\0';
  const auto pem_length = static_cast<std::size_t>(cursor - outBuffer.data());

  if (pszCSR == nullptr || lCSRCapacity < 0 ||
      pem_length >= static_cast<std::size_t>(lCSRCapacity)) {
    Log::GetInstance()->WriteLine(
        "Certificate::GetCSR-->nCSRLen < strlen(outBuffer.GetBuffer()) error");
    return -3;
  }
  if (pbPublicKeyBlob == nullptr || plPublicKeyBlobLen == nullptr ||
      lPublicKeyBlobCapacity < key_length) {
    Log::GetInstance()->WriteLine(
        "Certificate::GetCSR-->*plPublicKeyBlobLen < nOutPublicKeyBlobLen error");
    return -4;
  }
  std::memcpy(pbPublicKeyBlob, key.data(), static_cast<std::size_t>(key_length));
  *plPublicKeyBlobLen = key_length;
  std::memcpy(pszCSR, outBuffer.data(), pem_length + 1);
  return 0;
}

int32_t Certificate::CertSign(const char* pszSerialNumber, const char* pszMessage, char* pszOut,
                              int32_t lOutCapacity) {
  if (pszMessage == nullptr) pszMessage = "";
  // A page's message may be megabytes: size the buffer without overflow, and
  // refuse one whose length the decoder cannot take.
  const std::size_t message_length = std::strlen(pszMessage);
  if (message_length > static_cast<std::size_t>(INT_MAX)) return -1;
  const std::size_t decoded_size = (3 * message_length) / 4 + 20;
  const std::size_t decoded_capacity = std::min<std::size_t>(decoded_size, INT_MAX);
  ardo::WipedBuffer<unsigned char> decoded(decoded_size);
  if (decoded.data() == nullptr) return -1;

  Log::GetInstance()->WriteLine("Certificate::CertSign pszMessage=%s", pszMessage);
  int decoded_length = 0;
  if (Base64_Decode(pszMessage, static_cast<int>(message_length), decoded.data(),
                    static_cast<int>(decoded_capacity), &decoded_length) != 0) {
    return -1;
  }
  auto serial = SerialBytes(pszSerialNumber == nullptr ? "" : pszSerialNumber);
  if (!serial || !HasIssuerName()) return -2;
  SecKeychainRef keychain = Keychain();

  // Only an installed certificate's signature is put to the user.
  SignatureToApprove signature;
  {
    AutoReleaseCF<keychain::KeyStoreCertificate> certificate;
    if (findUserCertificate(keychain, serial->data(), static_cast<int>(serial->size()),
                            m_szIssuerName, certificate.GetRefAddress()) != 0 ||
        certificate.Get() == nullptr) {
      return -2;
    }
    signature.subject_common_name = SubjectCommonName(*certificate.Get());
  }
  signature.serial_number = std::to_string(SerialValue(*serial));
  signature.message = {decoded.data(), static_cast<std::size_t>(decoded_length)};
  if (!m_approval.Approve(signature)) return -5;

  // The 8 serial bytes, then the 128-byte signature of a 1024-bit key.
  std::array<unsigned char, 136> signed_data{};
  int signed_length = 0;
  if (userSignature(keychain, m_szIssuerName, serial->data(), static_cast<int>(serial->size()),
                    decoded.data(), decoded_length, signed_data.data(),
                    static_cast<int>(signed_data.size()), &signed_length) != 0 ||
      signed_length < 8 || signed_length > static_cast<int>(signed_data.size())) {
    return -2;
  }
  reverseFrame(signed_data.data(), 8);  // most significant byte first for the page

  char text[kSignatureTextSize] = {};
  int text_length = 0;
  if (Base64_Encode(signed_data.data(), signed_length, text, sizeof text, &text_length) != 0) {
    return -3;
  }
  if (pszOut == nullptr || text_length > lOutCapacity - 1) return -4;
  std::memcpy(pszOut, text, static_cast<std::size_t>(text_length) + 1);
  Log::GetInstance()->WriteLine("Certificate::CertSign pszSignedData=%s", pszOut);
  return 0;
}

}  // namespace ardo::certificate
