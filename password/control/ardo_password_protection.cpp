// ArdoPassword's script methods that give the page a protected form of the
// password: three salted digests and three RSA envelopes. Each reads the
// password afresh from the box into a zeroed 128-byte buffer that is wiped
// when the method returns.

#include <array>
#include <cstring>
#include <span>

#include "crypto/rsa_key_table.h"
#include "password/control/ardo_password.h"
#include "password/control/password_buffer.h"
#include "password/protection/bcd_codec.h"
#include "password/protection/password_digests.h"
#include "password/protection/password_envelopes.h"

namespace ardo::password {
namespace {

// Upper-case hex of a byte string, into the usual 1024-byte text.
std::string hexText(std::span<const unsigned char> bytes) {
  char text[1024] = {};
  int written = 0;
  BCD_Encode(bytes.data(), static_cast<int>(bytes.size()), text, sizeof text, &written);
  return std::string(text, static_cast<size_t>(written));
}

using DigestFunction = std::optional<Sha1Digest> (*)(std::span<const unsigned char>,
                                                     std::span<const unsigned char>);

std::string digestText(const ArdoPassword& owner, DigestFunction digest) {
  PasswordBuffer password(owner);
  if (owner.saltLength() <= 0) return "";
  auto result =
      digest({owner.saltData(), static_cast<size_t>(owner.saltLength())}, password.bytes());
  return result ? hexText(*result) : "";
}

std::string envelopeText(const ArdoPassword& owner, EnvelopeForm form) {
  PasswordBuffer password(owner);
  std::array<unsigned char, kEnvelopeBlockLength> envelope{};
  if (owner.saltLength() <= 0) return "";
  EnvelopeStatus status = MakeRsaPasswordEnvelope(
      form, owner.keyIndex(), {owner.saltData(), static_cast<size_t>(owner.saltLength())},
      password.bytes(), envelope);
  // A payload over 117 bytes or a failed random source gives no envelope:
  // never a weaker pad, never a block cut short.
  return status == EnvelopeStatus::kBuilt ? hexText(envelope) : "";
}

}  // namespace

std::string ArdoPassword::GetSha1Value() { return digestText(*this, &ComputeSha1Value); }
std::string ArdoPassword::GetSha1Value2() { return digestText(*this, &ComputeSha1Value2); }
std::string ArdoPassword::GetSha1Value3() { return digestText(*this, &ComputeSha1Value3); }

void ArdoPassword::SelectRsaKey(int32_t key_index) {
  if (TestRsaKeyIndex(key_index)) m_nKeyIndex = key_index;
}

std::string ArdoPassword::GetRsaPassword() {
  return envelopeText(*this, EnvelopeForm::kRsaPassword);
}
std::string ArdoPassword::GetRsaPassword2() {
  return envelopeText(*this, EnvelopeForm::kRsaPassword2);
}
std::string ArdoPassword::GetRsaPassword3() {
  return envelopeText(*this, EnvelopeForm::kRsaPassword3);
}

}  // namespace ardo::password
