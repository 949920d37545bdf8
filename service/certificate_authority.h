// The service's certificate authority: its certificate and private key, read
// from files named in the settings, and the issuing of user certificates.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>

#include "service/openssl_handles.h"

namespace ardo::service {

class CertificateAuthority {
 public:
  // An error text on failure: unreadable files, or a key that does not
  // belong to the certificate.
  static std::optional<CertificateAuthority> Load(const std::string& certificate_file,
                                                  const std::string& key_file, std::string* error);

  // A version 3 client certificate for the request's subject and key, with
  // this serial number, valid from a few minutes before `now` for
  // `validity_days`, signed with SHA-256. Empty PEM text on failure.
  std::string Issue(X509_REQ* request, std::uint64_t serial, std::int64_t now,
                    int validity_days) const;

  X509* certificate() const { return certificate_.get(); }

 private:
  CertificateHandle certificate_;
  PrivateKeyHandle key_;
};

// A new self-signed CA for development (RSA 2048, SHA-256, ten years), as
// PEM text; nothing on failure.
struct CertificateAuthorityFiles {
  std::string certificate_pem;
  std::string key_pem;
};
std::optional<CertificateAuthorityFiles> MakeDevelopmentCertificateAuthority();

// PEM text of a certificate; empty on failure.
std::string CertificateToPem(X509* certificate);
// The certificate in PEM text; null when the text holds none.
CertificateHandle CertificateFromPem(const std::string& pem);

}  // namespace ardo::service
