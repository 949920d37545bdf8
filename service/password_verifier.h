// Password verifiers for envelope logins: scrypt (memory-hard, through
// OpenSSL's EVP_KDF) over the password with a random salt of its own. The
// verifier text is "scrypt$N$r$p$SALT$HASH" (hexadecimal salt and hash), so
// its cost can grow later without breaking stored verifiers.
#pragma once

#include <cstdint>
#include <mutex>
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

// Whether a cost is one a verifier may have: N a power of two from 2 to
// 2^20, r from 1 to 32, p from 1 to 16. Other costs are refused when
// verifiers are read, so that a damaged record asks for no absurd work.
bool IsUsableScryptCost(const ScryptCost& cost);

// The cost a verifier was made with; nothing when it cannot be read.
std::optional<ScryptCost> VerifierCost(std::string_view verifier);

// The scrypt work this process has done, in units of N * r * p (what one
// check costs in time and memory is proportional to it).
std::uint64_t ScryptWorkDone();

// Throws std::runtime_error when the KDF fails.
std::string MakePasswordVerifier(std::string_view password, const ScryptCost& cost = {});

// True when `password` matches; false for a wrong password or a verifier
// that cannot be read. The comparison takes the same time for every wrong
// password of a verifier.
bool CheckPasswordVerifier(const unsigned char* password, std::size_t password_length,
                           std::string_view verifier);

// What a login checks when it has no verifier (an unknown user, a user
// without one), so that it costs as much as a real check: the cost of the
// verifiers in the store, as the last real verifier checked (or, at the
// start, some user's verifier) shows it. Never matches.
class DummyVerifier {
 public:
  explicit DummyVerifier(const ScryptCost& cost) : cost_(cost) {}

  // Takes the verifier's cost, when it can be read.
  void Follow(std::string_view verifier);
  bool Check(const unsigned char* password, std::size_t password_length) const;
  ScryptCost cost() const;

 private:
  mutable std::mutex mutex_;
  ScryptCost cost_;
};

}  // namespace ardo::service
