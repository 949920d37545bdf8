/*
 * Encodes the inner parts of a PKCS #10 request from fixed DER templates whose length bytes are
 * simple sums. makeDerPubkey puts a constant prefix before the raw key, and makeAttribute writes
 * the two text attributes. makeRequestContentInfo takes finished key information, builds the Name
 * and the attributes in scratch buffers, joins the parts behind a version header and fills in the
 * total length last. The size limits enforced on the way keep the result within
 * kRequestInfoMaxLength, which the caller's output must be able to hold.
 */
#include "certificate/request/request_info.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "base/wiped_buffer.h"
#include "certificate/request/subject.h"

namespace {

// The lengths are fixed: 9F is 159, the 162 bytes in all less the 3 of the outer header, and 8D is
// 141, the unused-bits byte plus the 140-byte key.
constexpr std::array<unsigned char, 22> kRsaPublicKeyInfoPrefix = {
    0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
    0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x81, 0x8D, 0x00};
// 22 + 140 = 162. The build stops if the prefix and the declared sizes drift apart.
static_assert(kRsaPublicKeyInfoPrefix.size() + kRawPublicKeyLength == kSubjectPublicKeyInfoLength);

constexpr std::array<unsigned char, 11> kUnstructuredNameOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                                0xF7, 0x0D, 0x01, 0x09, 0x02};
// Differs from the OID above only in its last byte, 07 instead of 02. Both have 11 bytes, which
// the sums in PutAttribute depend on.
constexpr std::array<unsigned char, 11> kChallengePasswordOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                                 0xF7, 0x0D, 0x01, 0x09, 0x07};

// What the certificate object's 32-byte fields hold; it keeps every length
// a one-byte short form and the attributes within 98 bytes.
constexpr std::size_t kMaxAttributeTextBytes = 31;

constexpr int kNameScratchBytes = 512;
constexpr int kAttributeScratchBytes = 256;
// Two texts of 31 bytes plus 36 bytes of framing make 98, which must fit the scratch buffer
// because makeAttribute is given no capacity to check.
static_assert(2 * kMaxAttributeTextBytes + 36 == 98 && 98 <= kAttributeScratchBytes);
// 7 + 512 + 162 + 98 = 779. Raising one of these limits without the public constant would let the
// output overrun a caller's buffer.
static_assert(7 + kNameScratchBytes + kSubjectPublicKeyInfoLength + 98 == kRequestInfoMaxLength);

// Writes length + 17 bytes and returns the position after them. The SEQUENCE length is length +
// 15: 11 for the OID, 2 for the SET header and 2 for the string header. With at most 31 text bytes
// it is 46 or less, so one length byte is enough.
unsigned char* PutAttribute(unsigned char* cursor, const std::array<unsigned char, 11>& oid,
                            const char* text, std::size_t length) {
  *cursor++ = 0x30;
  *cursor++ = static_cast<unsigned char>(length + 15);
  cursor = std::copy(oid.begin(), oid.end(), cursor);
  *cursor++ = 0x31;
  *cursor++ = static_cast<unsigned char>(length + 2);
  *cursor++ = 0x13;  // PrintableString
  *cursor++ = static_cast<unsigned char>(length);
  std::memcpy(cursor, text, length);
  return cursor + length;
}

}  // namespace

int makeDerPubkey(const unsigned char* raw_key, int raw_key_length, unsigned char* output,
                  int* output_length) {
  // The length check comes before the copies because they move a fixed 140 bytes, which would read
  // past the end of a shorter key.
  if (raw_key == nullptr || output == nullptr || output_length == nullptr ||
      raw_key_length != kRawPublicKeyLength) {
    return -1;
  }
  std::memcpy(output, kRsaPublicKeyInfoPrefix.data(), kRsaPublicKeyInfoPrefix.size());
  std::memcpy(output + kRsaPublicKeyInfoPrefix.size(), raw_key, kRawPublicKeyLength);
  *output_length = static_cast<int>(kRsaPublicKeyInfoPrefix.size()) + kRawPublicKeyLength;
  return 0;
}

int makeAttribute(unsigned char* output, int* output_length, const char* unstructured_name,
                  const char* challenge_password) {
  if (output == nullptr || output_length == nullptr || unstructured_name == nullptr ||
      challenge_password == nullptr) {
    return -1;
  }
  const std::size_t name_length = std::strlen(unstructured_name);
  const std::size_t password_length = std::strlen(challenge_password);
  // Both texts are measured before the first byte is written, so a refused text leaves the output
  // as it was.
  if (name_length > kMaxAttributeTextBytes || password_length > kMaxAttributeTextBytes) {
    return -1;
  }
  unsigned char* cursor = output;
  *cursor++ = 0xA0;
  *cursor++ = static_cast<unsigned char>(name_length + password_length + 34);
  cursor = PutAttribute(cursor, kUnstructuredNameOid, unstructured_name, name_length);
  cursor = PutAttribute(cursor, kChallengePasswordOid, challenge_password, password_length);
  *output_length = static_cast<int>(cursor - output);
  return 0;
}

int makeRequestContentInfo(const unsigned char* public_key_info, int public_key_info_length,
                           const char* country, const char* state, const char* locality,
                           const char* organization, const char* organizational_unit,
                           const char* common_name, const char* email, const char* surname,
                           const char* given_name, const char* title, const char* unstructured_name,
                           const char* challenge_password, unsigned char* output,
                           int* output_length) {
  if (public_key_info == nullptr || output == nullptr || output_length == nullptr ||
      public_key_info_length < 0 || public_key_info_length > kSubjectPublicKeyInfoLength) {
    return -1;
  }
  std::array<unsigned char, kNameScratchBytes> name{};
  // Carries the capacity into makeSubject and the encoded size out of it; the copy below relies on
  // the latter.
  int name_length = kNameScratchBytes;
  if (makeSubject(country, state, locality, organization, organizational_unit, common_name, email,
                  surname, given_name, title, name.data(), &name_length) != 0) {
    return -1;
  }
  // Scratch that held the challenge password is wiped on every path.
  ardo::WipedBuffer<unsigned char, kAttributeScratchBytes> attributes;
  int attributes_length = 0;
  // A null or overlong text is caught here. The output has not been touched so far, so a failure
  // leaves it unwritten.
  if (makeAttribute(attributes.data(), &attributes_length, unstructured_name, challenge_password) !=
      0) {
    return -1;
  }

  // The two zeros after 30 82 hold the place of the length, which is known only once all parts are
  // copied. 02 01 00 is the version, INTEGER 0.
  constexpr std::array<unsigned char, 7> kHeaderAndVersion = {0x30, 0x82, 0x00, 0x00,
                                                              0x02, 0x01, 0x00};
  unsigned char* cursor = std::copy(kHeaderAndVersion.begin(), kHeaderAndVersion.end(), output);
  cursor = std::copy_n(name.data(), name_length, cursor);
  cursor = std::copy_n(public_key_info, public_key_info_length, cursor);
  cursor = std::copy_n(attributes.data(), attributes_length, cursor);

  const auto total = static_cast<int>(cursor - output);
  // The length leaves out its own four header bytes: a total of 323 gives 319, written as 01 3F.
  output[2] = static_cast<unsigned char>((total - 4) >> 8);
  output[3] = static_cast<unsigned char>(total - 4);
  *output_length = total;
  return 0;
}
