#include "password/protection/password_envelopes.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/secure_wipe.h"
#include "crypto/rsa_key_table.h"
#include "password/protection/machine_identifier_cache.h"

namespace ardo::password {
namespace {

constexpr std::array<unsigned char, 2> kThirdFormHeader = {0x01, 0x00};

// Lays out 00 02 padding 00 and the pieces of the payload, in order, so
// that the payload ends with the block's last byte.
EnvelopeStatus LayOutBlock(std::initializer_list<std::span<const unsigned char>> pieces,
                           RandomSource& random, EnvelopeBlock block) {
  std::ranges::fill(block, 0);
  std::size_t payload_length = 0;
  for (std::span<const unsigned char> piece : pieces) payload_length += piece.size();
  // This must come before the unsigned subtractions below: a payload of 126 bytes would put the
  // separator at 1 and make separator - 2 wrap.
  if (payload_length > kMaximumEnvelopePayloadLength) return EnvelopeStatus::kPayloadTooLong;

  // A payload of 10 bytes puts the separator at 117, the 115 padding bytes at 2 to 116 and the
  // payload at 118 to 127.
  const std::size_t separator = kEnvelopeBlockLength - 1 - payload_length;
  block[0] = 0x00;
  block[1] = 0x02;
  std::span<unsigned char> padding = block.subspan(2, separator - 2);
  if (!random.Fill(padding)) {
    SecureWipe(block.data(), block.size());
    return EnvelopeStatus::kRandomSourceFailed;
  }
  // The first zero byte after 00 02 ends the padding when the block is opened, so none may occur
  // earlier. Setting the lowest bit turns 00 into 01 and leaves seven random bits in each byte.
  for (unsigned char& byte : padding) byte |= 0x01;
  block[separator] = 0x00;

  auto out = block.begin() + static_cast<std::ptrdiff_t>(separator + 1);
  for (std::span<const unsigned char> piece : pieces) out = std::ranges::copy(piece, out).out;
  return EnvelopeStatus::kBuilt;
}

}  // namespace

EnvelopeStatus BuildEnvelopeBlock(std::span<const unsigned char> payload, RandomSource& random,
                                  EnvelopeBlock block) {
  return LayOutBlock({payload}, random, block);
}

EnvelopeStatus BuildRsaPasswordBlock(std::span<const unsigned char> salt,
                                     std::span<const unsigned char> password, RandomSource& random,
                                     EnvelopeBlock block) {
  // The layout routine sees only a list of pieces and cannot tell that the salt is missing, so the
  // check and the clearing of the block happen here.
  if (salt.empty()) {
    std::ranges::fill(block, 0);
    return EnvelopeStatus::kNoSalt;
  }
  return LayOutBlock({salt, password}, random, block);
}

EnvelopeStatus BuildRsaPassword2Block(std::span<const unsigned char> salt, DiskId disk_id,
                                      MacAddress mac_address,
                                      std::span<const unsigned char> password, RandomSource& random,
                                      EnvelopeBlock block) {
  if (salt.empty()) {
    std::ranges::fill(block, 0);
    return EnvelopeStatus::kNoSalt;
  }
  return LayOutBlock({salt, disk_id, mac_address, password}, random, block);
}

EnvelopeStatus BuildRsaPassword3Block(std::span<const unsigned char> salt, DiskId disk_id,
                                      MacAddress mac_address,
                                      std::span<const unsigned char> password, RandomSource& random,
                                      EnvelopeBlock block) {
  if (salt.empty()) {
    std::ranges::fill(block, 0);
    return EnvelopeStatus::kNoSalt;
  }
  // The header and identifiers take the first 16 bytes. Salt and password then follow without a
  // length field, so a reader must know the salt's length to part them.
  return LayOutBlock({kThirdFormHeader, disk_id, mac_address, salt, password}, random, block);
}

EnvelopeStatus MakeRsaPasswordEnvelope(EnvelopeForm form, int key_index,
                                       std::span<const unsigned char> salt,
                                       std::span<const unsigned char> password,
                                       EnvelopeBlock envelope) {
  std::ranges::fill(envelope, 0);
  if (salt.empty()) return EnvelopeStatus::kNoSalt;

  MachineIdentifiers identifiers;
  if (form != EnvelopeForm::kRsaPassword) identifiers = CurrentMachineIdentifierCache().Get();
  const DiskId disk_id(identifiers.disk_id);
  const MacAddress mac_address(identifiers.mac_address);

  std::array<unsigned char, kEnvelopeBlockLength> block{};
  RandomSource& random = CurrentRandomSource();
  EnvelopeStatus status = EnvelopeStatus::kBuilt;
  switch (form) {
    case EnvelopeForm::kRsaPassword:
      status = BuildRsaPasswordBlock(salt, password, random, block);
      break;
    case EnvelopeForm::kRsaPassword2:
      status = BuildRsaPassword2Block(salt, disk_id, mac_address, password, random, block);
      break;
    case EnvelopeForm::kRsaPassword3:
      status = BuildRsaPassword3Block(salt, disk_id, mac_address, password, random, block);
      break;
  }
  if (status == EnvelopeStatus::kBuilt) {
    std::array<unsigned char, kEnvelopeBlockLength> encrypted{};
    if (Encrypt(key_index, block.data(), encrypted.data()) == 0) {
      std::ranges::copy(encrypted, envelope.begin());
    } else {
      status = EnvelopeStatus::kEncryptionFailed;
    }
  }
  SecureWipe(block.data(), block.size());
  return status;
}

}  // namespace ardo::password
