#include "service/rsa_key_ring.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace ardo::service {

PrivateKeyHandle ReadPrivateKeyFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return nullptr;
  return PrivateKeyHandle(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

std::vector<std::string> RsaKeyRing::FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  for (int index = 0; index < kKeyCount; ++index) {
    char name[32];
    std::snprintf(name, sizeof name, "/rsa_private_key_%02d.pem", index);
    files.push_back(directory + name);
  }
  return files;
}

std::optional<RsaKeyRing> RsaKeyRing::Load(const std::vector<std::string>& key_files,
                                           std::string* error) {
  if (key_files.size() != kKeyCount) {
    *error = "expected 20 RSA key files, got " + std::to_string(key_files.size());
    return std::nullopt;
  }
  RsaKeyRing ring;
  for (int index = 0; index < kKeyCount; ++index) {
    const std::string& path = key_files[static_cast<std::size_t>(index)];
    PrivateKeyHandle key = ReadPrivateKeyFile(path);
    BIGNUM* exponent = nullptr;
    const bool fits = key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA &&
                      EVP_PKEY_get_bits(key.get()) == 1024 &&
                      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) == 1 &&
                      BN_is_word(exponent, 65537);
    BN_free(exponent);
    if (!fits) {
      *error = "not an RSA 1024 private key with exponent 65537: " + path;
      return std::nullopt;
    }
    ring.keys_[static_cast<std::size_t>(index)] = std::move(key);
  }
  return ring;
}

EVP_PKEY* RsaKeyRing::Key(int index) const {
  if (index < 0 || index >= kKeyCount) return nullptr;
  return keys_[static_cast<std::size_t>(index)].get();
}

}  // namespace ardo::service
