/*
 * Converts bytes to Base64 text and back, swaps byte order, and turns decimal text into 64-bit
 * numbers and back. The whole-buffer Base64 functions check pointers, lengths and capacity, then
 * pass one group at a time to the group functions, which do not repeat those checks. Both
 * directions share the alphabet tables, and results go to buffers the caller owns.
 */
#include "certificate/common/codecs.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kPad = '=';

bool IsBase64Character(char character) {
  // The cast matters where char is signed: a byte above 127 would otherwise give a negative index.
  return index_64[static_cast<unsigned char>(character)] != kBase64Invalid;
}

unsigned int SextetOf(char character) {
  // The mask keeps any table entry within six bits, so it cannot spill into its neighbours when a
  // group is put together.
  return index_64[static_cast<unsigned char>(character)] & 0x3Fu;
}

// Bytes a group yields by the per-group padding rule, or 0 when it breaks it.
int GroupYield(const char* group) {
  // "QQ==" yields 1 byte, "QUI=" 2 and "QUJD" 3.
  if (group[2] == kPad && group[3] == kPad) {
    return IsBase64Character(group[0]) && IsBase64Character(group[1]) ? 1 : 0;
  }
  if (group[3] == kPad) {
    return IsBase64Character(group[0]) && IsBase64Character(group[1]) && IsBase64Character(group[2])
               ? 2
               : 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (!IsBase64Character(group[i])) return 0;
  }
  return 3;
}

}  // namespace

int Base64_Encode(const unsigned char* input, int input_length, char* output, int capacity,
                  int* encoded_length) {
  if (output == nullptr || encoded_length == nullptr || input_length < 0 ||
      (input == nullptr && input_length > 0)) {
    return -1;
  }
  // In 64 bits: 4 * groups overflows an int for inputs near INT_MAX.
  const std::int64_t groups = (static_cast<std::int64_t>(input_length) + 2) / 3;
  // Five input bytes give (5 + 2) / 3 = 2 groups and 8 characters, so the capacity must be at
  // least 9 with the closing NUL.
  const std::int64_t length = 4 * groups;
  if (length + 1 > capacity) return -1;

  *encoded_length = static_cast<int>(length);
  for (std::int64_t group = 0; group < groups; ++group) {
    const std::int64_t offset = 3 * group;
    // For five bytes the second group starts at offset 3 and has 2 left.
    const std::int64_t remaining = input_length - offset;
    Base64EncodeGroup(input + offset, remaining < 3 ? static_cast<int>(remaining) : 3,
                      output + 4 * group);
  }
  output[length] = '\0';
  return 0;
}

int Base64_Decode(const char* input, int input_length, unsigned char* output, int capacity,
                  int* decoded_length) {
  // Empty input is accepted and decodes to 0 bytes.
  if (output == nullptr || decoded_length == nullptr || input_length < 0 || input_length % 4 != 0 ||
      (input == nullptr && input_length > 0)) {
    return -1;
  }
  *decoded_length = 0;
  for (int offset = 0; offset < input_length; offset += 4) {
    const char* group = input + offset;
    const int yield = GroupYield(group);
    // Checked before the group is written, so output never passes capacity. After a failure, the
    // groups already decoded stay in output and *decoded_length counts them. Padding is judged
    // group by group, so "QQ==QQ==" gives two bytes.
    if (*decoded_length >= capacity || yield == 0 || *decoded_length + yield > capacity) {
      return -1;
    }
    int produced = 0;
    Base64DecodeGroup(group, output + *decoded_length, &produced);
    *decoded_length += produced;
  }
  return 0;
}

void Base64EncodeGroup(const unsigned char* input, int count, char* output) {
  if (count < 1 || count > 3) return;
  const unsigned int b0 = input[0];
  const unsigned int b1 = count > 1 ? input[1] : 0u;
  const unsigned int b2 = count > 2 ? input[2] : 0u;
  // Absent bytes count as zero: the single byte 0x41 gives 0x410000, so the first two characters
  // both use table index 16 and the rest are pads.
  const unsigned int bits = (b0 << 16) | (b1 << 8) | b2;
  output[0] = base64_char[(bits >> 18) & 0x3Fu];
  output[1] = base64_char[(bits >> 12) & 0x3Fu];
  output[2] = count > 1 ? base64_char[(bits >> 6) & 0x3Fu] : kPad;
  output[3] = count > 2 ? base64_char[bits & 0x3Fu] : kPad;
}

void Base64DecodeGroup(const char* input, unsigned char* output, int* produced) {
  int count = 3;
  if (input[3] == kPad) count = input[2] == kPad ? 1 : 2;
  // A pad character counts as the value 0; its bits are never output.
  const unsigned int bits = (SextetOf(input[0]) << 18) | (SextetOf(input[1]) << 12) |
                            (count > 1 ? SextetOf(input[2]) << 6 : 0u) |
                            (count > 2 ? SextetOf(input[3]) : 0u);
  output[0] = static_cast<unsigned char>(bits >> 16);
  if (count > 1) output[1] = static_cast<unsigned char>(bits >> 8);
  if (count > 2) output[2] = static_cast<unsigned char>(bits);
  if (produced != nullptr) *produced = count;
}

void reverseFrame(unsigned char* buffer, int length) {
  if (buffer == nullptr) return;
  // The middle byte of an odd length stays in place, and a length of 0 or less changes nothing.
  for (int i = 0; i < length / 2; ++i) {
    const unsigned char byte = buffer[i];
    buffer[i] = buffer[length - 1 - i];
    buffer[length - 1 - i] = byte;
  }
}

std::uint16_t my_htons(std::uint16_t value) {
  // Swaps whatever the host's byte order is: 0x1234 becomes 0x3412. The cast drops the bits that
  // the shift moved above 16.
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

std::uint32_t my_htonl(std::uint32_t value) {
  return (value << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

namespace {

// The leading ASCII decimal digits of text, modulo 2^64, in value; false
// when they denote 2^64 or more.
bool ReadLeadingDigits(const char* text, std::uint64_t& value) {
  bool fits = true;
  value = 0;
  // Stops at the first character that is not a digit, so "12ab" gives 12; a null text gives 0 and
  // counts as fitting.
  for (const char* cursor = text; cursor != nullptr && *cursor >= '0' && *cursor <= '9'; ++cursor) {
    const auto digit = static_cast<std::uint64_t>(*cursor - '0');
    // Tested before multiplying, as the product could already have wrapped. After
    // 1844674407370955161 a digit 5 still fits, giving 2^64 - 1, while a 6 does not.
    if (value > (UINT64_MAX - digit) / 10u) fits = false;
    value = value * 10u + digit;  // wraps modulo 2^64
  }
  return fits;
}

}  // namespace

void StringToInt64(const char* text, std::uint64_t* value) {
  // The overflow result is dropped and the wrapped value stored; LeadingDigitsFitIn64Bits answers
  // that question separately.
  if (value != nullptr) ReadLeadingDigits(text, *value);
}

bool LeadingDigitsFitIn64Bits(const char* text) {
  std::uint64_t value = 0;
  return ReadLeadingDigits(text, value);
}

void Int64ToString(const std::uint64_t* value, char* output) {
  if (output == nullptr) return;
  int length = 0;
  // Digits come out lowest first, 120 as "021", and are reversed below. Zero or a null value gives
  // an empty string. The largest value needs 21 bytes of output, 20 digits and the NUL.
  for (std::uint64_t rest = value != nullptr ? *value : 0; rest != 0; rest /= 10) {
    output[length++] = static_cast<char>('0' + rest % 10);
  }
  reverseFrame(reinterpret_cast<unsigned char*>(output), length);
  output[length] = '\0';
}
