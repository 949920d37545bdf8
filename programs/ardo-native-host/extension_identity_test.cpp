/*
 * Recomputes the Chromium extension id from the key in the manifest and compares it, and the
 * Firefox id read from the same manifest, with the constants compiled into the host. A change to
 * one side alone makes the test fail.
 */
#include "programs/ardo-native-host/extension_identity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace ardo::native_host {
namespace {

nlohmann::json Manifest() {
  std::ifstream file(std::string(ARDO_SOURCE_DIR) +
                     "/programs/ardo-native-host/extension/manifest.json");
  return nlohmann::json::parse(file);
}

// Chromium names an extension by the SHA-256 of its manifest's key: the
// first 16 bytes, each half-byte a letter from 'a' to 'p'.
TEST(ExtensionIdentity, TheHostKnowsTheIdsTheManifestGivesTheExtension) {
  nlohmann::json manifest = Manifest();
  std::string key_text = manifest["key"].get<std::string>();
  std::string key(key_text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(key_text.data()),
                               static_cast<int>(key_text.size()));
  ASSERT_GT(length, 0);
  // EVP_DecodeBlock counts padding as decoded zero bytes: 8 characters ending in "==" report 6
  // bytes though only 4 are real. Hashing the extra zeros would give a different id.
  size_t padding = key_text.size() - key_text.find_last_not_of('=') - 1;
  key.resize(static_cast<size_t>(length) - padding);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // High half first: a digest byte of 0x3F adds "dp".
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 15));
  }
  EXPECT_EQ(kChromiumExtensionOrigin, "chrome-extension://" + id + "/");
  EXPECT_EQ(kFirefoxExtensionId,
            manifest["browser_specific_settings"]["gecko"]["id"].get<std::string>());
}

}  // namespace
}  // namespace ardo::native_host
