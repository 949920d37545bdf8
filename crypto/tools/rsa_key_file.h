// Reads the build's RSA key file: PEM "PUBLIC KEY" blocks (DER
// SubjectPublicKeyInfo of rsaEncryption), in key-index order. Strict and
// bounded; used only by the key-table generator at build time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rsa_key_file {

inline constexpr std::size_t kKeyCount = 20;
inline constexpr std::size_t kModulusBytes = 128;
inline constexpr std::uint32_t kExponent = 65537;
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

struct PublicKey {
  std::array<std::uint8_t, kModulusBytes> modulus_big_endian;
  std::uint32_t exponent;
};

// The twenty keys, or the reason the text is refused ("key 3 (index 2): ...").
struct ParseResult {
  std::vector<PublicKey> keys;
  std::optional<std::string> error;
};

ParseResult ParseKeyFile(std::string_view text);

// The C++ source that defines g_rsa_n (each modulus least significant byte
// first) and g_rsa_e for the keys; source_name goes into its header comment.
std::string TableSource(const std::vector<PublicKey>& keys, std::string_view source_name);

}  // namespace rsa_key_file
