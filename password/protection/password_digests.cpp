/*
 * Computes three salted SHA-1 digests of a password: over the password itself, over its MD5
 * digest, and over an HMAC-MD5 of it keyed from the salt. Each public function checks the lengths
 * first, because the shared Sha1OfSaltAnd copies into a fixed buffer without checking.
 */
#include "password/protection/password_digests.h"

#include <algorithm>

#include "base/secure_wipe.h"
#include "crypto/hmac_md5.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"

namespace ardo::password {
namespace {

constexpr std::size_t kMd5DigestLength = 16;

bool WithinBounds(std::span<const unsigned char> salt, std::span<const unsigned char> password) {
  // An empty password is accepted, an empty salt is not.
  return !salt.empty() && salt.size() <= kMaximumSaltLength &&
         password.size() <= kMaximumPasswordLength;
}

// The digest routines take pointers even for empty input.
const unsigned char* DataOrEmpty(std::span<const unsigned char> bytes) {
  // An empty span may hold a null pointer, so this gives the routines a real address to go with
  // length 0.
  static constexpr unsigned char kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

// SHA-1 over the salt and then `rest`, laid out in one buffer as one input.
Sha1Digest Sha1OfSaltAnd(std::span<const unsigned char> salt, std::span<const unsigned char> rest) {
  // Callers must keep both parts within these maxima. The 16-byte digests fit as long as
  // kMaximumPasswordLength is at least 16.
  std::array<unsigned char, kMaximumSaltLength + kMaximumPasswordLength> message{};
  auto end = std::ranges::copy(salt, message.begin()).out;
  // Continues where the salt ended, so a 16-byte salt and a 5-byte password give a length of 21;
  // the unused tail is not hashed.
  end = std::ranges::copy(rest, end).out;
  const auto length = static_cast<unsigned int>(end - message.begin());

  SHA1_CONTEXT context;
  sha1_reset(&context);
  sha1_input(&context, message.data(), length);
  Sha1Digest digest{};
  sha1_result(&context, digest.data());

  // Wiped only after the result has been taken from the context.
  SecureWipe(&context, sizeof context);
  SecureWipe(message.data(), message.size());
  return digest;
}

}  // namespace

std::optional<Sha1Digest> ComputeSha1Value(std::span<const unsigned char> salt,
                                           std::span<const unsigned char> password) {
  if (!WithinBounds(salt, password)) return std::nullopt;
  return Sha1OfSaltAnd(salt, password);
}

std::optional<Sha1Digest> ComputeSha1Value2(std::span<const unsigned char> salt,
                                            std::span<const unsigned char> password) {
  if (!WithinBounds(salt, password)) return std::nullopt;
  std::array<unsigned char, kMd5DigestLength> password_digest{};
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, DataOrEmpty(password), static_cast<unsigned int>(password.size()));
  MD5Final(password_digest.data(), &context);
  const Sha1Digest digest = Sha1OfSaltAnd(salt, password_digest);
  SecureWipe(password_digest.data(), password_digest.size());
  return digest;
}

std::optional<Sha1Digest> ComputeSha1Value3(std::span<const unsigned char> salt,
                                            std::span<const unsigned char> password) {
  if (!WithinBounds(salt, password)) return std::nullopt;
  // Readable because WithinBounds has refused an empty salt.
  const std::size_t key_length = salt[0];
  // The first salt byte gives the key's length and the key follows it. In a 20-byte salt, 4
  // selects bytes 1 to 4, 19 is the largest value accepted, and 0 or 20 is refused.
  if (key_length == 0 || key_length > salt.size() - 1) return std::nullopt;
  const std::span<const unsigned char> key = salt.subspan(1, key_length);

  std::array<unsigned char, kMd5DigestLength> password_digest{};
  HMAC_MD5_HashBuffer(password_digest.data(), DataOrEmpty(password),
                      static_cast<int>(password.size()), key.data(), static_cast<int>(key.size()));
  // The whole salt goes in, including the length byte and the key.
  const Sha1Digest digest = Sha1OfSaltAnd(salt, password_digest);
  SecureWipe(password_digest.data(), password_digest.size());
  return digest;
}

}  // namespace ardo::password
