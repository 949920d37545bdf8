// The same operations done with NSS's own calls on the same store, for the
// side-by-side figures: what a program on NSS would do without this
// project's key-store layer (NSS's certificate and key look-ups, signing
// with the stored key, NSS's request maker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ardo::bench {

class NssPeer {
 public:
  // Opens the store at path in an NSS context of its own and logs in.
  NssPeer(const std::string& path, const std::string& password);
  ~NssPeer();
  NssPeer(const NssPeer&) = delete;
  NssPeer& operator=(const NssPeer&) = delete;

  bool ok() const;
  // PK11_FindCertByIssuerAndSN with the development root as issuer.
  bool HasCertificate(std::uint64_t serial);
  // The store's certificates (PK11_ListCertsInSlot) compared by e-mail address.
  bool FindByEmail(const std::string& email);
  // The certificate by issuer and serial, its key (PK11_FindKeyByAnyCert),
  // a SHA-1-with-RSA signature of message with PK11_Sign.
  bool Sign(std::uint64_t serial, const std::string& message);
  // PK11_ImportCert of a certificate in PEM.
  bool Import(const std::string& pem);
  // The certificate by issuer and serial, then PK11_DeleteTokenCertAndKey.
  bool Delete(std::uint64_t serial);
  // A token RSA-1024 pair (PK11_GenerateKeyPair), labelled, and a PKCS #10
  // request signed with it (CERT_CreateCertificateRequest, SEC_DerSignData,
  // SHA-256: NSS's policy may refuse SHA-1 signatures).
  bool Request();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace ardo::bench
