// Steps the key store tests share: a labelled key pair made the way a
// certification request makes it, certificates issued for it by the
// development root, and serial numbers in the byte order of the lookups.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "certificate/keychain/key_store.h"
#include "tests/keychain/test_ca.h"

namespace ardo::testing {

inline constexpr const char* kRootCommonName = "Ardo Development Root CA";

struct LabelledKeyPair {
  Bytes raw_public_key;  // the exported RSAPublicKey
  std::string label;
};

// generateSecKeyPair, SecKeyGetCSSMKey, exportRowKay, createPublicKeyLabel,
// setKeyLabe on both keys. Throws on a failing step.
LabelledKeyPair MakeLabelledKeyPair(SecKeychainRef keychain);

// The development root as the plug-in embeds it: every line TAB-indented,
// no line feed after the last.
std::string BuiltInRootText();

// An unsigned number as the 8 bytes the lookups take, least significant first.
std::array<unsigned char, 8> SerialBytes(std::uint64_t number);

// Big-endian bytes of number without leading zeros (at least one byte).
Bytes BigEndian(std::uint64_t number);

}  // namespace ardo::testing
