// Certificates parsed once: a confirmation verifies with the certificate the
// store holds as PEM text, and parsing that text, or making its key ready to
// check a signature, costs more than the check itself. At most `capacity`
// certificates are kept; the one used longest ago leaves first. An entry
// serves only the exact text it was parsed from, so a record that changed is
// parsed again; the store still answers whether the certificate is valid, on
// every request.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/bytes.h"
#include "service/openssl_handles.h"

namespace ardo::service {

// A certificate's parse, with its public key made ready once to check
// SHA-1/RSA (PKCS #1 v1.5) signatures. Safe to use from several threads.
class KeptCertificate {
 public:
  // Null when `pem` holds no certificate.
  static std::shared_ptr<const KeptCertificate> FromPem(const std::string& pem);

  X509* certificate() const { return certificate_.get(); }
  // True when `signature` is the key's SHA-1/RSA signature of `message`;
  // false for any other signature and for a key that is not RSA.
  bool VerifiesSha1Rsa(const Bytes& message, const unsigned char* signature,
                       std::size_t length) const;

 private:
  KeptCertificate(CertificateHandle certificate, KeyContextHandle verifier)
      : certificate_(std::move(certificate)), verifier_(std::move(verifier)) {}
  CertificateHandle certificate_;
  ReadyKeyContext verifier_;  // none for a key that is not RSA
};

class CertificateCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;
  explicit CertificateCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The certificate that `pem` (the record of `serial`) holds; null when it
  // holds none. Safe to call from several threads.
  std::shared_ptr<const KeptCertificate> Get(std::uint64_t serial, const std::string& pem);

 private:
  struct Entry {
    std::uint64_t serial;
    std::string pem;
    std::shared_ptr<const KeptCertificate> certificate;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> by_serial_;
};

}  // namespace ardo::service
