/*
 * Loads a CA certificate with its key, issues client certificates signed by that key, and makes
 * self-signed authorities. Load hands out an authority only once key and certificate are shown to
 * match, so Issue signs without testing the pair again. Both builders work alike: a chain of
 * OpenSSL calls that stops at the first failure, with the signature last, and then PEM text from
 * CertificateToPem.
 */
#include "service/certificate_authority.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "service/bytes.h"
#include "service/rsa_key_ring.h"

namespace ardo::service {
namespace {

// `value` is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext stores a copy, so the extension made here is freed whether or not it was
// added.
bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

std::string CertificateToPem(X509* certificate) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return "";
  return MemoryBioText(bio.get());
}

CertificateHandle CertificateFromPem(const std::string& pem) {
  // The BIO reads the bytes of `pem` in place, without a copy, so the string has to outlive it;
  // both last until the return.
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return CertificateHandle(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::optional<CertificateAuthority> CertificateAuthority::Load(const std::string& certificate_file,
                                                               const std::string& key_file,
                                                               std::string* error) {
  CertificateAuthority authority;
  {
    // A unique_ptr holding null does not call its deleter, so a failed fopen never reaches fclose.
    // The inner block closes the file before the key is read.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(certificate_file.c_str(), "re"),
                                               &std::fclose);
    if (file) authority.certificate_.reset(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  }
  // A file that did not open and one without a readable certificate both leave the handle null, so
  // one test covers both.
  if (!authority.certificate_) {
    *error = "cannot read the CA certificate " + certificate_file;
    return std::nullopt;
  }
  authority.key_ = ReadPrivateKeyFile(key_file);
  if (!authority.key_) {
    *error = "cannot read the CA key " + key_file;
    return std::nullopt;
  }
  // Compares the public key in the certificate with that of the private key. With a mismatched
  // pair, Issue would still sign, but its certificates would not verify against this CA.
  if (X509_check_private_key(authority.certificate_.get(), authority.key_.get()) != 1) {
    *error = "the CA key does not belong to the CA certificate";
    return std::nullopt;
  }
  return authority;
}

std::string CertificateAuthority::Issue(X509_REQ* request, std::uint64_t serial, std::int64_t now,
                                        int validity_days) const {
  CertificateHandle certificate(X509_new());
  // Borrowed from the request, so it is not freed here; it is null when the request's key cannot
  // be decoded.
  EVP_PKEY* public_key = X509_REQ_get0_pubkey(request);
  if (!certificate || public_key == nullptr) return "";
  constexpr long kBackdate_s = 300;  // tolerate clocks a little behind ours
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context tells the extensions whom they describe: "hash" is computed from the new
  // certificate's public key, and "keyid" is taken from the CA certificate. That is why
  // X509_set_pubkey has to come before the extensions below.
  X509V3_set_ctx(&context, certificate_.get(), certificate.get(), nullptr, nullptr, 0);
  // The signature covers every field, so it must stay last; X509_sign returns the signature's
  // size, hence "> 0" and not "== 1". With `now` 1,900,000,000 and one day of validity, the
  // certificate runs from 1,899,999,700 to 1,900,086,400.
  const bool built =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial) == 1 &&
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate_.get())) == 1 &&
      X509_set_subject_name(certificate.get(), X509_REQ_get_subject_name(request)) == 1 &&
      X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, -kBackdate_s, &now) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validity_days, 0, &now) != nullptr &&
      X509_set_pubkey(certificate.get(), public_key) == 1 &&
      AddExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature") &&
      AddExtension(certificate.get(), &context, NID_ext_key_usage, "clientAuth") &&
      AddExtension(certificate.get(), &context, NID_subject_key_identifier, "hash") &&
      AddExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid") &&
      X509_sign(certificate.get(), key_.get(), EVP_sha256()) > 0;
  if (!built) return "";
  return CertificateToPem(certificate.get());
}

std::optional<CertificateAuthorityFiles> MakeDevelopmentCertificateAuthority() {
  PrivateKeyHandle key(EVP_RSA_gen(2048));
  CertificateHandle certificate(X509_new());
  if (!key || !certificate) return std::nullopt;
  // This is the certificate's own subject name, filled in place, so no call sets the subject
  // later. The same name then becomes the issuer, as self-signing requires.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ardo Service Development"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ardo Service Development CA"),
                             -1, -1, 0);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  // The dates count from the system clock, as no time is passed in: 300 seconds back, and 3650 *
  // 86400 = 315,360,000 seconds ahead, which fits a 32-bit long.
  const bool built =
      X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), RandomNonZero64()) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -300) &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3650L * 86400) &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      AddExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE") &&
      AddExtension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign") &&
      AddExtension(certificate.get(), &context, NID_subject_key_identifier, "hash") &&
      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!built) return std::nullopt;
  CertificateAuthorityFiles files{CertificateToPem(certificate.get()), PrivateKeyToPem(key.get())};
  // CertificateToPem reports failure as empty text, so a pair with either half empty is not handed
  // out.
  if (files.certificate_pem.empty() || files.key_pem.empty()) return std::nullopt;
  return files;
}

}  // namespace ardo::service
