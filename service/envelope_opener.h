// Opens the password plug-in's envelopes: the raw RSA private-key operation
// (OpenSSL, blinded) on the 128-byte block, then a check of the whole block
// that takes the same steps whatever the block holds, so that no answer and
// no timing tells a malformed block from a well-formed one. Callers must
// treat every refusal alike.
//
// Block: 00 02, at least 8 non-zero padding bytes, 00, payload. Payloads:
//   form 1: salt | password
//   form 2: salt | disk identifier (8) | hardware address (6) | password
//   form 3: 01 00 | disk identifier (8) | hardware address (6) | salt | password
#pragma once

#include <openssl/evp.h>

#include <string_view>

#include "service/bytes.h"

namespace ardo::service {

enum class EnvelopeForm { kSaltPassword = 1, kSaltMachinePassword = 2, kMachineSaltPassword = 3 };

inline constexpr std::size_t kEnvelopeBlockLength = 128;
inline constexpr std::size_t kMachineIdentityLength = 14;  // disk identifier, hardware address

struct OpenedEnvelope {
  // True only when the block was well formed and carried `expected_salt`.
  bool accepted = false;
  // The password bytes; when not accepted, bytes of no meaning that the
  // caller still feeds to its password check, so both paths cost the same.
  WipedBuffer<unsigned char> password;
  // Forms 2 and 3: the disk identifier and the hardware address.
  Bytes machine;
};

// `envelope_hex` is the page's 256 hexadecimal characters. Text that is not
// 128 bytes of hexadecimal is refused before any key operation (that is the
// page's own input, not a decrypted secret).
OpenedEnvelope OpenEnvelope(EVP_PKEY* key, std::string_view envelope_hex, EnvelopeForm form,
                            const Bytes& expected_salt);

// The raw private-key operation alone: 128 bytes in, 128 out; false on failure.
bool RawRsaDecrypt(EVP_PKEY* key, const unsigned char* input, unsigned char* block);

}  // namespace ardo::service
