// The private keys that match the password plug-in's twenty built-in public
// keys, indexed as the page selects them with SelectRsaKey. Read from PEM
// files named in the settings; nothing is built in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "service/openssl_handles.h"

namespace ardo::service {

class RsaKeyRing {
 public:
  static constexpr int kKeyCount = 20;
  // Reads key files in key-index order; an error text on failure (a missing
  // or unreadable file, a key that is not RSA 1024 with exponent 65537).
  static std::optional<RsaKeyRing> Load(const std::vector<std::string>& key_files,
                                        std::string* error);
  // From a folder of key files rsa_private_key_00.pem ... _19.pem, or from
  // one PEM file holding the twenty keys in key-index order.
  static std::optional<RsaKeyRing> LoadFrom(const std::string& folder_or_file, std::string* error);
  // Key files rsa_private_key_00.pem ... _19.pem in `directory`.
  static std::vector<std::string> FilesIn(const std::string& directory);

  // Null for an index outside 0 to 19.
  EVP_PKEY* Key(int index) const;

 private:
  static std::optional<RsaKeyRing> FromKeys(std::vector<PrivateKeyHandle> keys,
                                            const std::vector<std::string>& names,
                                            std::string* error);
  std::array<PrivateKeyHandle, kKeyCount> keys_;
};

// Reads one PEM private key; null when the file is missing or not a key.
PrivateKeyHandle ReadPrivateKeyFile(const std::string& path);

// The shape of every key the plug-ins use: RSA 1024 with exponent 65537.
bool IsRsa1024With65537(EVP_PKEY* key);
// A new key of that shape; null on failure.
PrivateKeyHandle NewRsa1024Key();
// PEM text of a private key, and of its public half; empty on failure.
std::string PrivateKeyToPem(EVP_PKEY* key);
std::string PublicKeyToPem(EVP_PKEY* key);

}  // namespace ardo::service
