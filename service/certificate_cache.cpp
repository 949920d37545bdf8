/*
 * Parses certificates from PEM text and keeps the parses by serial number, in a list ordered by
 * use with a map pointing into it. Both are touched only under the mutex and have to name the same
 * entries. Callers get shared pointers, so a certificate that leaves the cache lives on while
 * someone still verifies with it.
 */
#include "service/certificate_cache.h"

#include <openssl/rsa.h>

#include "service/certificate_authority.h"

namespace ardo::service {

std::shared_ptr<const KeptCertificate> KeptCertificate::FromPem(const std::string& pem) {
  CertificateHandle certificate = CertificateFromPem(pem);
  if (!certificate) return nullptr;
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  KeyContextHandle verifier(key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
  // A key that is not RSA fails at the padding step. Only the verifier is dropped then: the
  // certificate is still returned, and VerifiesSha1Rsa answers false for it.
  if (verifier && (EVP_PKEY_verify_init(verifier.get()) != 1 ||
                   EVP_PKEY_CTX_set_rsa_padding(verifier.get(), RSA_PKCS1_PADDING) != 1 ||
                   EVP_PKEY_CTX_set_signature_md(verifier.get(), EVP_sha1()) != 1)) {
    verifier.reset();
  }
  return std::shared_ptr<const KeptCertificate>(
      new KeptCertificate(std::move(certificate), std::move(verifier)));
}

bool KeptCertificate::VerifiesSha1Rsa(const Bytes& message, const unsigned char* signature,
                                      std::size_t length) const {
  if (!verifier_) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &digest_length, EVP_sha1(), nullptr) !=
      1) {
    return false;
  }
  const KeyContextHandle check = verifier_.CopyForUse();
  return check && EVP_PKEY_verify(check.get(), signature, length, digest, digest_length) == 1;
}

std::shared_ptr<const KeptCertificate> CertificateCache::Get(std::uint64_t serial,
                                                             const std::string& pem) {
  {
    std::lock_guard lock(mutex_);
    const auto found = by_serial_.find(serial);
    if (found != by_serial_.end() && found->second->pem == pem) {
      // Splicing moves the list node without invalidating its iterator, so by_serial_ needs no
      // update.
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->certificate;
    }
  }
  // Parsed outside the lock: other confirmations need not wait for it.
  std::shared_ptr<const KeptCertificate> certificate = KeptCertificate::FromPem(pem);
  if (!certificate) return nullptr;
  std::lock_guard lock(mutex_);
  // Looked up again because the lock was released while parsing, and another thread may have
  // stored this serial. A leftover entry would later be evicted and take the new entry's map slot
  // with it.
  const auto found = by_serial_.find(serial);
  if (found != by_serial_.end()) {
    recent_.erase(found->second);
    by_serial_.erase(found);
  }
  recent_.push_front({serial, pem, certificate});
  by_serial_[serial] = recent_.begin();
  while (recent_.size() > capacity_) {
    by_serial_.erase(recent_.back().serial);
    recent_.pop_back();
  }
  return certificate;
}

}  // namespace ardo::service
