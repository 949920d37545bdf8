/*
 * Converts bytes to hex text and back, stopping at the first item that is invalid or has no room.
 * Both directions check their arguments before touching the output or the count, and otherwise
 * store the count whatever ended the loop, so a caller can use the part that was done.
 */
#include "password/protection/bcd_codec.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The value of an upper-case hex digit, or -1.
int digitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

int BCD_Encode(const unsigned char* input, int input_length, char* output, int output_size,
               int* written) {
  if (written == nullptr || output_size <= 0 || input_length <= 0 || input == nullptr ||
      output == nullptr) {
    return -1;
  }
  output[0] = '\0';
  *written = 0;
  int result = 0;
  int count = 0;
  for (int i = 0; i < input_length; ++i) {
    // With 42 bytes of output the 20th pair starts at count 38, below 39, and is written; with 41
    // the limit is 38 and the result is -2.
    if (count >= output_size - 3) {
      result = -2;
      break;
    }
    output[count++] = kDigits[input[i] >> 4];
    output[count++] = kDigits[input[i] & 0x0F];
  }
  // The loop's bound leaves room for the terminator: count <= output_size - 1.
  output[count] = '\0';
  *written = count;
  return result;
}

int BCD_Decode(const char* input, int input_length, unsigned char* output, int output_size,
               int* written) {
  if (written == nullptr || output_size <= 0 || input_length <= 0 || input == nullptr ||
      output == nullptr) {
    return -1;
  }
  *written = 0;
  int result = 0;
  int count = 0;
  for (int position = 0; position < input_length; position += 2) {
    if (input[position] == '\0') break;
    if (input[position + 1] == '\0') {
      result = -2;
      break;
    }
    // The pair is upper-cased in a copy, because the input is const and digitValue knows no
    // lower-case digits.
    char pair[3] = {input[position], input[position + 1], '\0'};
    my_strupr(pair);
    int high = digitValue(pair[0]);
    if (high < 0) {
      result = -3;
      break;
    }
    int low = digitValue(pair[1]);
    if (low < 0) {
      result = -4;
      break;
    }
    // Checked after the digits, so a bad pair gives -3 or -4 even when the output is full.
    if (count == output_size) {
      result = -5;
      break;
    }
    output[count++] = static_cast<unsigned char>(high * 16 + low);
  }
  *written = count;
  return result;
}

void my_strupr(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
  }
}
