// Password verifiers for envelope logins: scrypt (memory-hard, through
// OpenSSL's EVP_KDF) over the password with a random salt of its own. The
// verifier text is "scrypt$N$r$p$SALT$HASH" (hexadecimal salt and hash), so
// its cost can grow later without breaking stored verifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/bytes.h"

namespace ardo::service {

struct ScryptCost {
  std::uint64_t n = 1 << 14;  // 16 MiB of memory with r = 8
  std::uint32_t r = 8;
  std::uint32_t p = 1;
};

// Throws std::runtime_error when the KDF fails.
std::string MakePasswordVerifier(std::string_view password, const ScryptCost& cost = {});

// True when `password` matches; false for a wrong password or a verifier
// that cannot be read. The comparison takes the same time for every wrong
// password of a verifier.
bool CheckPasswordVerifier(const unsigned char* password, std::size_t password_length,
                           std::string_view verifier);

// What a login computes when it has no verifier to check (an unknown user, a
// malformed envelope), so that it costs as much as a real check.
bool CheckAgainstDummyVerifier(const unsigned char* password, std::size_t password_length,
                               const ScryptCost& cost);

}  // namespace ardo::service
