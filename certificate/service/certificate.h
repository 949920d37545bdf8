// The certificate plug-in's service: one object per process, shared by every
// element on every page. It owns the plug-in's own key store under the user's
// home directory and the common name of the built-in root certificate, and
// offers the store operations (install, find, test, delete) and the two
// workflows that involve a key pair (request, sign).
//
// Every operation returns 0 or a small negative code numbered in the order of
// its steps; the script methods of ArdoCertificate turn them into what the
// page sees. Certificates are named by their serial number as unsigned
// decimal text; only certificates issued by the root whose private key is in
// the store count as installed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/key_store_prompt.h"
#include "certificate/service/signature_approval.h"

namespace ardo::certificate {

class Certificate {
 public:
  static constexpr int32_t kIssuerNameSize = 128;
  static constexpr int32_t kKeychainPathSize = 256;
  static constexpr int32_t kSubjectValueSize = 32;
  static constexpr int32_t kRequestBufferSize = 2048;
  static constexpr int32_t kSignatureTextSize = 1024;

  // The process's one service, built on the first call: its key store is at
  // KeychainPathFromEnvironment() and asks the hosting program's prompt; its
  // signatures ask the hosting program's approval.
  static Certificate* GetInstance();

  // A service over the store at keychain_path (opened when it exists, else
  // created, which asks prompt for the new password). When that fails (the
  // prompt declined, say), the first operation fails too, as part of the
  // same page call, and every later one tries again before it runs.
  // Without a path there is no store and every store operation fails. Every
  // signature is first put to approver (SignatureApproval). Tests and
  // benchmarks make their own; the plug-in uses GetInstance().
  Certificate(std::optional<std::string> keychain_path,
              std::shared_ptr<keychain::KeyStorePasswordPrompt> prompt,
              std::shared_ptr<SignatureApprover> approver);
  ~Certificate() = default;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // "%s/Library/Keychains/Pelmar.Keychain" under the user's home directory
  // ($HOME, else the password database's entry); nullopt, with a log line,
  // when the user has no home directory, when it is not an absolute path,
  // or when the whole path would not fit 255 characters.
  static std::optional<std::string> KeychainPathFromEnvironment();

  // --- Store operations ---------------------------------------------------

  // Checks that pszCert is a certificate with a public key and that the root
  // signed it, then installs the root certificate and pszCert. The key blobs
  // are the element's; the private one is not used. 0, or -1 (not a
  // certificate), -4 (not signed by the root; nothing is stored), -2 (root
  // not installed), -3 (certificate not installed); each failure logs a line.
  int32_t ImportCert(const char* pszCert, const unsigned char* pbPublicKeyBlob,
                     int32_t lPublicKeyBlobLen, const unsigned char* pbPrivateKeyBlob,
                     int32_t lPrivateKeyBlobLen);

  // Writes the decimal serial number of the first installed certificate whose
  // attribute named by pszCriterion (C, ST, L, O, OU, SN, CN, E, G, T; any
  // letter case) equals pszValue. 0, or -1 (null output), -2 (unknown
  // criterion), -3 (none found), -4 (the text does not fit lOutCapacity).
  int32_t FindCert(const char* pszCriterion, const char* pszValue, char* pszOut,
                   int32_t lOutCapacity);

  // 0 when a certificate with that serial number is installed; -1 for a null
  // text, -2 otherwise. Only the leading digits of the text count.
  int32_t IsCertExist(const char* pszSerialNumber);

  // Removes the installed certificate with that serial number and its
  // private key: 0, or -1 when there is none.
  int32_t DelCert(const char* pszSerialNumber);

  // Reads the root certificate's common name into m_szIssuerName (empty when
  // it cannot be read). Run once by the constructor; 0 or -1.
  int32_t GetIssureName();
  const char* IssuerName() const { return m_szIssuerName; }

  // --- Request and signing ------------------------------------------------

  // The value of one key (C, ST, L, O, OU, CN, E, SN, G or T; case-sensitive)
  // in a subject text of key=value items separated by "," or "/": at most 31
  // characters, "XX" when the key is missing or its value empty. Writes
  // exactly lCapacity bytes: the value, then zero bytes.
  static void GetSubjectItem(const char* pszSubject, const char* pszKey, char* pszOut,
                             int32_t lCapacity);

  // Makes a key pair in the store and a PKCS #10 request for it, and writes
  // the raw public key and the request as PEM text. 0, or -1 (the request
  // was not made), -2 (Base64), -3 (the PEM text does not fit
  // lCSRCapacity), -4 (the key does not fit lPublicKeyBlobCapacity); the
  // outputs are written only on success. The request text carries the
  // challenge password and is never logged.
  int32_t GetCSR(const char* pszSubject, const char* pszUnstructuredName,
                 const char* pszChallengePassword, unsigned char* pbPublicKeyBlob,
                 int32_t lPublicKeyBlobCapacity, int32_t* plPublicKeyBlobLen, char* pszCSR,
                 int32_t lCSRCapacity);

  // Signs the bytes of the Base64 message with the private key of the
  // installed certificate of that serial number and writes Base64 of the
  // serial number (8 bytes, most significant first) and the signature. The
  // user approves first, shown the certificate and the decoded message. 0,
  // or -1 (not Base64), -2 (no such certificate or key, or signing failed),
  // -3 (Base64 of the result), -4 (the text does not fit lOutCapacity), -5
  // (not approved; nothing was signed).
  int32_t CertSign(const char* pszSerialNumber, const char* pszMessage, char* pszOut,
                   int32_t lOutCapacity);

  // The open store, or nullptr when it was neither opened nor created.
  SecKeychainRef KeychainRef() const { return m_keychainRef.Get(); }

 private:
  friend class CertificateTestPeer;  // puts a service in the state of an unread root name

  // False while the root's name is unread: then no certificate counts as
  // installed, whatever common name a certificate's names hold.
  bool HasIssuerName() const { return m_szIssuerName[0] != '\0'; }

  // The store, opened or created now when no earlier attempt succeeded;
  // nullptr when this attempt fails too.
  SecKeychainRef Keychain();

  char m_szIssuerName[kIssuerNameSize] = {};
  AutoReleaseCF<keychain::KeyStore> m_keychainRef;
  std::optional<std::string> m_keychainPath;
  std::shared_ptr<keychain::KeyStorePasswordPrompt> m_prompt;
  SignatureApproval m_approval;
  bool m_keychainAttempted = false;
  bool m_keychainRetryDeferred = false;
};

}  // namespace ardo::certificate
