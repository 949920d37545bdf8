// Owning holders for the OpenSSL objects the service uses, declared once.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <string>

namespace ardo::service {

// The free function is part of the type, so a handle stores no function pointer and cannot be
// paired with the wrong one at run time. std::unique_ptr does not call the deleter for a null
// pointer, so a failed OpenSSL constructor can be wrapped first and tested afterwards.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};

using PrivateKeyHandle = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContextHandle =
    std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContextHandle =
    std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherContextHandle =
    std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MacHandle = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC, EVP_MAC_free>>;
using MacContextHandle =
    std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using KdfHandle = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF, EVP_KDF_free>>;
using KdfContextHandle =
    std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CertificateHandle = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using RequestHandle = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ, X509_REQ_free>>;
using BioHandle = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

// An OpenSSL context made ready once (keyed, set up) and copied for each use,
// where making it costs more than the use itself. OpenSSL does not promise
// that copying one context from several threads at once is safe, hence the
// lock; each use then has a copy of its own.
template <typename Handle, auto Copy>
class ReadyContext {
 public:
  ReadyContext() = default;
  explicit ReadyContext(Handle ready) : ready_(std::move(ready)) {}

  explicit operator bool() const { return ready_ != nullptr; }
  // Null when there is no ready context or the copy failed.
  Handle CopyForUse() const {
    if (!ready_) return nullptr;
    std::lock_guard lock(copying_);
    return Handle(Copy(ready_.get()));
  }

 private:
  Handle ready_;
  mutable std::mutex copying_;
};
using ReadyKeyContext = ReadyContext<KeyContextHandle, EVP_PKEY_CTX_dup>;
using ReadyMacContext = ReadyContext<MacContextHandle, EVP_MAC_CTX_dup>;

// What has been written to a memory BIO, as text.
inline std::string MemoryBioText(BIO* bio) {
  // BIO_get_mem_data lends a pointer into the BIO's own buffer, which has no terminating zero. The
  // text is therefore copied by length, and it outlives the BIO.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace ardo::service
