/*
 * Gathers twenty RSA private keys into a ring that hands them out by index, and makes single keys
 * and writes them as PEM. Both ways in, a list of files or one path that may be a folder, end in
 * FromKeys, which checks the count and the shape of each key. The readers therefore pass on what
 * they found, even a null key, and the caller gets a ring only when every key has passed.
 */
#include "service/rsa_key_ring.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace ardo::service {

PrivateKeyHandle ReadPrivateKeyFile(const std::string& path) {
  // unique_ptr does not call fclose on a null file, so a failed open needs no care. The "e" in the
  // mode keeps the descriptor from programs that this process executes.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return nullptr;
  return PrivateKeyHandle(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

bool IsRsa1024With65537(EVP_PKEY* key) {
  BIGNUM* exponent = nullptr;
  const bool fits = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                    EVP_PKEY_get_bits(key) == 1024 &&
                    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) == 1 &&
                    BN_is_word(exponent, 65537);
  // EVP_PKEY_get_bn_param allocates the exponent, so it is freed whatever the result; if an
  // earlier test ended the chain it is still null, which BN_free accepts.
  BN_free(exponent);
  return fits;
}

PrivateKeyHandle NewRsa1024Key() { return PrivateKeyHandle(EVP_RSA_gen(1024)); }

// The null cipher leaves the PEM text unencrypted, so whoever stores it has to protect it.
std::string PrivateKeyToPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return "";
  }
  return MemoryBioText(bio.get());
}

std::string PublicKeyToPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return "";
  return MemoryBioText(bio.get());
}

std::vector<std::string> RsaKeyRing::FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  for (int index = 0; index < kKeyCount; ++index) {
    char name[32];
    // Two digits with a leading zero: index 7 gives "/rsa_private_key_07.pem".
    std::snprintf(name, sizeof name, "/rsa_private_key_%02d.pem", index);
    files.push_back(directory + name);
  }
  return files;
}

std::optional<RsaKeyRing> RsaKeyRing::Load(const std::vector<std::string>& key_files,
                                           std::string* error) {
  std::vector<PrivateKeyHandle> keys;
  // A file that cannot be read leaves a null key in its place, so that later keys keep their index
  // and FromKeys can name the file at fault.
  for (const std::string& path : key_files) keys.push_back(ReadPrivateKeyFile(path));
  return FromKeys(std::move(keys), key_files, error);
}

std::optional<RsaKeyRing> RsaKeyRing::LoadFrom(const std::string& folder_or_file,
                                               std::string* error) {
  struct stat status {};
  if (stat(folder_or_file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return Load(FilesIn(folder_or_file), error);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(folder_or_file.c_str(), "re"),
                                             &std::fclose);
  if (!file) {
    *error = "cannot read the RSA keys " + folder_or_file;
    return std::nullopt;
  }
  std::vector<PrivateKeyHandle> keys;
  std::vector<std::string> names;
  // Reads up to one key more than the ring holds, so that a longer file is refused by FromKeys
  // ("got 21") instead of being cut to its first twenty. The first block that yields no key ends
  // the reading.
  while (keys.size() <= kKeyCount) {
    PrivateKeyHandle key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key) break;
    keys.push_back(std::move(key));
    names.push_back(folder_or_file + " key " + std::to_string(keys.size() - 1));
  }
  return FromKeys(std::move(keys), names, error);
}

std::optional<RsaKeyRing> RsaKeyRing::FromKeys(std::vector<PrivateKeyHandle> keys,
                                               const std::vector<std::string>& names,
                                               std::string* error) {
  if (keys.size() != kKeyCount) {
    *error = "expected 20 RSA keys, got " + std::to_string(keys.size());
    return std::nullopt;
  }
  RsaKeyRing ring;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    if (!IsRsa1024With65537(keys[index].get())) {
      *error = "not an RSA 1024 private key with exponent 65537: " + names[index];
      return std::nullopt;
    }
    ring.keys_[index] = std::move(keys[index]);
  }
  return ring;
}

// The ring keeps ownership: the pointer is good only while the ring lives, and the caller must not
// free it.
EVP_PKEY* RsaKeyRing::Key(int index) const {
  if (index < 0 || index >= kKeyCount) return nullptr;
  return keys_[static_cast<std::size_t>(index)].get();
}

}  // namespace ardo::service
