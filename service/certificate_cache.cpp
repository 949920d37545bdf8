#include "service/certificate_cache.h"

#include "service/certificate_authority.h"

namespace ardo::service {

std::shared_ptr<X509> CertificateCache::Get(std::uint64_t serial, const std::string& pem) {
  {
    std::lock_guard lock(mutex_);
    const auto found = by_serial_.find(serial);
    if (found != by_serial_.end() && found->second->pem == pem) {
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->certificate;
    }
  }
  // Parsed outside the lock: other confirmations need not wait for it.
  std::shared_ptr<X509> certificate(CertificateFromPem(pem).release(), X509_free);
  if (!certificate) return nullptr;
  std::lock_guard lock(mutex_);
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
