#include "service/envelope_opener.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <array>

#include "service/openssl_handles.h"

namespace ardo::service {
namespace {

// Masks: all ones for true, zero for false, computed without branches.
using Mask = unsigned int;
Mask MaskIfZero(unsigned int value) { return 0u - ((((~value) & (value - 1)) >> 31) & 1u); }
Mask MaskIfEqual(unsigned int a, unsigned int b) { return MaskIfZero(a ^ b); }
// For values below 2^31.
Mask MaskIfLess(unsigned int a, unsigned int b) { return 0u - ((a - b) >> 31); }
unsigned int Select(Mask mask, unsigned int a, unsigned int b) { return (mask & a) | (~mask & b); }

constexpr unsigned int kFirstPayloadIndex = 11;  // 00 02, 8 padding bytes, 00
constexpr unsigned int kMaxPayload = kEnvelopeBlockLength - kFirstPayloadIndex;  // 117

}  // namespace

bool RawRsaDecrypt(EVP_PKEY* key, const unsigned char* input, unsigned char* block) {
  KeyContextHandle context(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t length = kEnvelopeBlockLength;
  return context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1 &&
         EVP_PKEY_decrypt(context.get(), block, &length, input, kEnvelopeBlockLength) == 1 &&
         length == kEnvelopeBlockLength;
}

OpenedEnvelope OpenEnvelope(EVP_PKEY* key, std::string_view envelope_hex, EnvelopeForm form,
                            const Bytes& expected_salt) {
  OpenedEnvelope opened;
  const std::size_t salt_length = expected_salt.size();
  const auto sealed = FromHex(envelope_hex);
  if (key == nullptr || !sealed || sealed->size() != kEnvelopeBlockLength || salt_length == 0 ||
      salt_length > kMaxPayload) {
    return opened;
  }
  auto block = NewWipedBytes(kEnvelopeBlockLength);
  // A failed key operation (a number not below the modulus) is the page's
  // input too: refused like a malformed block, with an all-zero block.
  const Mask decrypted = RawRsaDecrypt(key, sealed->data(), block.data()) ? ~0u : 0u;
  unsigned char* b = block.data();

  Mask good = decrypted & MaskIfEqual(b[0], 0) & MaskIfEqual(b[1], 2);
  unsigned int separator = 0;
  Mask found = 0;
  for (unsigned int i = 2; i < kEnvelopeBlockLength; ++i) {
    const Mask is_zero = MaskIfZero(b[i]);
    separator = Select(~found & is_zero, i, separator);
    found |= is_zero;
  }
  good &= found;
  good &= ~MaskIfLess(separator, kFirstPayloadIndex - 1);  // at least 8 padding bytes
  const unsigned int payload_length = kEnvelopeBlockLength - 1 - separator;

  std::size_t fixed_length = 0;  // payload bytes before the password
  std::size_t salt_offset = 0;
  std::size_t machine_offset = 0;
  switch (form) {
    case EnvelopeForm::kSaltPassword:
      fixed_length = salt_length;
      break;
    case EnvelopeForm::kSaltMachinePassword:
      machine_offset = salt_length;
      fixed_length = salt_length + kMachineIdentityLength;
      break;
    case EnvelopeForm::kMachineSaltPassword:
      machine_offset = 2;
      salt_offset = 2 + kMachineIdentityLength;
      fixed_length = salt_offset + salt_length;
      break;
  }
  if (fixed_length > kMaxPayload) return opened;  // a salt no envelope of this form can carry
  good &= ~MaskIfLess(payload_length, static_cast<unsigned int>(fixed_length));

  // Move the payload to the front of a fixed buffer by shifting in steps of
  // 1, 2, 4, ... bytes, each applied or not by a mask: the memory touched
  // does not depend on where the separator stands.
  auto payload = NewWipedBytes(kMaxPayload);
  unsigned char* p = payload.data();
  for (unsigned int j = 0; j < kMaxPayload; ++j) p[j] = b[kFirstPayloadIndex + j];
  const unsigned int shift = Select(good, separator + 1 - kFirstPayloadIndex, 0);
  for (unsigned int step = 1; step < kMaxPayload; step <<= 1) {
    const Mask apply = ~MaskIfZero(shift & step);
    for (unsigned int j = 0; j < kMaxPayload; ++j) {
      const unsigned int next = j + step < kMaxPayload ? p[j + step] : 0u;
      p[j] = static_cast<unsigned char>(Select(apply, next, p[j]));
    }
  }

  good &= MaskIfZero(
      static_cast<unsigned int>(CRYPTO_memcmp(p + salt_offset, expected_salt.data(), salt_length)));
  if (form == EnvelopeForm::kMachineSaltPassword) {
    good &= MaskIfEqual(p[0], 1) & MaskIfEqual(p[1], 0);
  }

  const unsigned int password_length =
      Select(good, payload_length - static_cast<unsigned int>(fixed_length), 0);
  // The whole rest of the payload is copied, and only its first
  // password_length bytes are in use: the work does not depend on the length.
  opened.password = NewWipedBytes(password_length, kMaxPayload);
  for (unsigned int j = 0; j + fixed_length < kMaxPayload; ++j) {
    opened.password.data()[j] = p[fixed_length + j];
  }
  if (form != EnvelopeForm::kSaltPassword) {
    opened.machine.assign(p + machine_offset, p + machine_offset + kMachineIdentityLength);
  }
  opened.accepted = good != 0;
  return opened;
}

}  // namespace ardo::service
