// Certificates parsed once: a confirmation verifies with the certificate the
// store holds as PEM text, and parsing that text costs more than the check
// itself. At most `capacity` certificates are kept; the one used longest ago
// leaves first. An entry serves only the exact text it was parsed from, so a
// record that changed is parsed again; the store still answers whether the
// certificate is valid, on every request.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ardo::service {

class CertificateCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;
  explicit CertificateCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The certificate that `pem` (the record of `serial`) holds; null when it
  // holds none. Safe to call from several threads.
  std::shared_ptr<X509> Get(std::uint64_t serial, const std::string& pem);

 private:
  struct Entry {
    std::uint64_t serial;
    std::string pem;
    std::shared_ptr<X509> certificate;
  };
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> by_serial_;
};

}  // namespace ardo::service
