/*
 * Builds the inputs that key store tests start from: a labelled key pair, the root's certificate
 * text and serial numbers as bytes. The key pair steps depend on their order, since the label is
 * computed from the exported public key and only then set on both keys. A failing step throws, so
 * no caller gets half a pair.
 */
#include "tests/keychain/keychain_flow.h"

#include <sstream>
#include <stdexcept>

#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/key_pairs.h"

namespace ardo::testing {

LabelledKeyPair MakeLabelledKeyPair(SecKeychainRef keychain) {
  AutoReleaseCF<keychain::KeyStoreKey> public_key;
  AutoReleaseCF<keychain::KeyStoreKey> private_key;
  if (generateSecKeyPair(keychain, public_key.GetRefAddress(), private_key.GetRefAddress()) != 0) {
    throw std::runtime_error("generateSecKeyPair");
  }
  const CSSM_KEY* record = nullptr;
  if (SecKeyGetCSSMKey(public_key.Get(), &record) != 0)
    throw std::runtime_error("SecKeyGetCSSMKey");
  CSSM_KEY exported{};
  if (exportRowKay(keychain, record, &exported) != 0) throw std::runtime_error("exportRowKay");
  LabelledKeyPair pair;
  pair.raw_public_key.assign(exported.KeyData.Data,
                             exported.KeyData.Data + exported.KeyData.Length);
  char label[kKeyLabelBufferBytes] = {};
  if (createPublicKeyLabel(&exported, label, sizeof label) != 0) {
    throw std::runtime_error("createPublicKeyLabel");
  }
  pair.label = label;
  if (setKeyLabe(public_key.Get(), label) != 0 || setKeyLabe(private_key.Get(), label) != 0) {
    throw std::runtime_error("setKeyLabe");
  }
  return pair;
}

std::string BuiltInRootText() {
  std::istringstream lines(
      ReadFile(std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root/root_ca.pem"));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // The line feed goes before each line but the first, so none follows the last.
    if (!text.empty()) text += '\n';
    text += '\t' + line;
  }
  return text;
}

std::array<unsigned char, 8> SerialBytes(std::uint64_t number) {
  std::array<unsigned char, 8> bytes{};
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(number & 0xFF);
    number >>= 8;
  }
  return bytes;
}

Bytes BigEndian(std::uint64_t number) {
  Bytes bytes;
  // The loop body runs once even for zero, which gives the single byte 00; 4000 gives 0F A0.
  do {
    bytes.insert(bytes.begin(), static_cast<unsigned char>(number & 0xFF));
    number >>= 8;
  } while (number != 0);
  return bytes;
}

}  // namespace ardo::testing
