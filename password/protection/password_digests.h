// The three salted digests of a password: SHA-1 over the salt followed by
// the password itself, by its MD5, or by its HMAC-MD5 under a key carried in
// the salt. Each returns the 20 SHA-1 bytes, or nothing when the inputs admit
// no digest.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace ardo::password {

inline constexpr std::size_t kSha1DigestLength = 20;
inline constexpr std::size_t kMaximumSaltLength = 56;
inline constexpr std::size_t kMaximumPasswordLength = 127;

using Sha1Digest = std::array<unsigned char, kSha1DigestLength>;

// SHA-1(salt ‖ password). Nothing for an empty salt, a salt over 56 bytes or
// a password over 127 bytes.
std::optional<Sha1Digest> ComputeSha1Value(std::span<const unsigned char> salt,
                                           std::span<const unsigned char> password);

// SHA-1(salt ‖ MD5(password)). The same bounds.
std::optional<Sha1Digest> ComputeSha1Value2(std::span<const unsigned char> salt,
                                            std::span<const unsigned char> password);

// SHA-1(salt ‖ HMAC-MD5(key, password)): the salt's first byte K is the key
// length, the K bytes after it the key; the whole salt is hashed. The same
// bounds, and nothing when K is 0 or greater than the salt length - 1.
std::optional<Sha1Digest> ComputeSha1Value3(std::span<const unsigned char> salt,
                                            std::span<const unsigned char> password);

}  // namespace ardo::password
