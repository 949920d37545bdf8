// RSA envelopes of a password: a PKCS #1 v1.5 encryption block of type 2 for
// a 1024-bit key (00 02, padding, 00, payload) whose payload holds the salt,
// the password and, in the second and third forms, the machine identifiers:
//
//   form 1: salt ‖ password
//   form 2: salt ‖ disk id (8) ‖ hardware address (6) ‖ password
//   form 3: 01 00 ‖ disk id (8) ‖ hardware address (6) ‖ salt ‖ password
//
// The padding comes from a strong random source, each byte with its lowest
// bit set, so that none is zero; there are at least 8 padding bytes, so a
// payload holds at most 117 bytes. Blocks hold the password: builders write
// into the caller's buffer (never a copy of ours) and leave it all zero on
// failure.
#pragma once

#include <cstddef>
#include <span>

#include "password/protection/machine_identifiers.h"
#include "password/protection/random_source.h"

namespace ardo::password {

inline constexpr std::size_t kEnvelopeBlockLength = 128;
inline constexpr std::size_t kMinimumEnvelopePaddingLength = 8;
inline constexpr std::size_t kMaximumEnvelopePayloadLength =
    kEnvelopeBlockLength - 3 - kMinimumEnvelopePaddingLength;
static_assert(kMaximumEnvelopePayloadLength == 117);

using EnvelopeBlock = std::span<unsigned char, kEnvelopeBlockLength>;
using DiskId = std::span<const unsigned char, kDiskIdLength>;
using MacAddress = std::span<const unsigned char, kMacAddressLength>;

enum class EnvelopeStatus {
  kBuilt,
  kNoSalt,              // the salt is empty
  kPayloadTooLong,      // the payload would exceed 117 bytes
  kRandomSourceFailed,  // no padding could be had from the strong source
  kEncryptionFailed,    // the key table refused the key index or the block
};

// The block of an arbitrary payload.
[[nodiscard]] EnvelopeStatus BuildEnvelopeBlock(std::span<const unsigned char> payload,
                                                RandomSource& random, EnvelopeBlock block);

// The blocks of the three forms.
[[nodiscard]] EnvelopeStatus BuildRsaPasswordBlock(std::span<const unsigned char> salt,
                                                   std::span<const unsigned char> password,
                                                   RandomSource& random, EnvelopeBlock block);
[[nodiscard]] EnvelopeStatus BuildRsaPassword2Block(std::span<const unsigned char> salt,
                                                    DiskId disk_id, MacAddress mac_address,
                                                    std::span<const unsigned char> password,
                                                    RandomSource& random, EnvelopeBlock block);
[[nodiscard]] EnvelopeStatus BuildRsaPassword3Block(std::span<const unsigned char> salt,
                                                    DiskId disk_id, MacAddress mac_address,
                                                    std::span<const unsigned char> password,
                                                    RandomSource& random, EnvelopeBlock block);

enum class EnvelopeForm { kRsaPassword, kRsaPassword2, kRsaPassword3 };

// A whole envelope: for forms 2 and 3 the machine identifiers of the current
// cache (machine_identifier_cache.h), the block built with the current random
// source, encrypted with the built-in key `key_index` into `envelope`. The
// block is wiped before returning; on failure `envelope` is all zero.
[[nodiscard]] EnvelopeStatus MakeRsaPasswordEnvelope(EnvelopeForm form, int key_index,
                                                     std::span<const unsigned char> salt,
                                                     std::span<const unsigned char> password,
                                                     EnvelopeBlock envelope);

}  // namespace ardo::password
