// Text and number conversions of the certificate plug-in: strict Base64 on
// caller-supplied buffers, byte-order helpers and unsigned 64-bit decimal
// serial numbers. Stateless; the tables are read-only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The Base64 alphabet in value order; "=" is the pad character.
inline constexpr std::array<char, 64> base64_char = [] {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static_assert(kAlphabet.size() == 64);
  std::array<char, 64> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = kAlphabet[i];
  return table;
}();

// Marks a byte that is not a Base64 character in index_64 ("=" included).
inline constexpr unsigned char kBase64Invalid = 127;

// The value of each alphabet character, indexed by its byte value; every other
// entry is kBase64Invalid.
inline constexpr std::array<unsigned char, 256> index_64 = [] {
  std::array<unsigned char, 256> table{};
  table.fill(kBase64Invalid);
  for (std::size_t value = 0; value < base64_char.size(); ++value) {
    table[static_cast<unsigned char>(base64_char[value])] = static_cast<unsigned char>(value);
  }
  return table;
}();

static_assert(index_64['A'] == 0 && index_64['/'] == 63 && index_64['='] == kBase64Invalid);

// Encodes input_length bytes as Base64 with padding and no line breaks,
// followed by a NUL. Needs capacity >= 4 * ceil(input_length / 3) + 1.
// Returns 0, or -1 (nothing written) for a null pointer, a negative length or
// too small a capacity.
int Base64_Encode(const unsigned char* input, int input_length, char* output, int capacity,
                  int* encoded_length);

// Decodes strict Base64: the length is a multiple of 4, no whitespace, and
// each group of four on its own either has no "=", ends in "=" (2 bytes) or
// ends in "==" (1 byte). The output is not NUL-terminated. Returns 0, or -1
// for a null pointer, a bad length, a bad group or output that would not fit
// the capacity; nothing is ever written past the capacity, and after a
// failure the output and *decoded_length describe only the groups before it.
int Base64_Decode(const char* input, int input_length, unsigned char* output, int capacity,
                  int* decoded_length);

// One encoding step: count (1, 2 or 3) bytes become 4 characters, padded with
// "=". Any other count writes nothing.
void Base64EncodeGroup(const unsigned char* input, int count, char* output);

// One decoding step of a group already validated: 4 characters become 3, 2 or
// 1 bytes by their padding; the leftover low bits of the last character are
// dropped unchecked.
void Base64DecodeGroup(const char* input, unsigned char* output, int* produced);

// Reverses the first length bytes in place; a length below 2 changes nothing.
void reverseFrame(unsigned char* buffer, int length);

// Exchange the bytes of a 16-bit / 32-bit value: host order to big-endian on
// the little-endian hosts the plug-in runs on.
std::uint16_t my_htons(std::uint16_t value);
std::uint32_t my_htonl(std::uint32_t value);

// Reads leading ASCII decimal digits, modulo 2^64; parsing stops at the first
// other byte. Text that does not start with a digit gives 0.
void StringToInt64(const char* text, std::uint64_t* value);

// Whether the leading ASCII decimal digits of text (the ones StringToInt64
// reads) denote a number below 2^64, so that StringToInt64 gives that number
// and not a wrapped one. Text without leading digits fits (it means 0).
bool LeadingDigitsFitIn64Bits(const char* text);

// Writes the decimal digits of *value and a NUL; output holds at least 21
// bytes. The value 0 gives the empty text, not "0".
void Int64ToString(const std::uint64_t* value, char* output);
