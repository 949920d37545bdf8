// Hexadecimal text for byte strings: upper-case, two digits a byte, high
// half first. (The "BCD" names are historical: the digits are plain hex.)
#pragma once

// Writes 2 digits per input byte and a terminating NUL. Codes: 0 all input
// encoded; -1 bad arguments (nothing written, count untouched); -2 output too
// small (stopped early; what was written is terminated and counted).
// n bytes need an output of at least 2n + 2.
int BCD_Encode(const unsigned char* input, int input_length, char* output, int output_size,
               int* written);

// Reads pairs of hex digits (either case) from the start of the text. Codes:
// 0 whole text decoded, or decoding ended at a NUL; -1 bad arguments (nothing
// written, count untouched); -2 odd number of digits; -3 first digit of a pair
// is not hex; -4 second digit is not hex; -5 output full. The count of bytes
// written is set whatever stopped the decoding.
int BCD_Decode(const char* input, int input_length, unsigned char* output, int output_size,
               int* written);

// Upper-cases ASCII a-z in place, up to the terminating NUL.
void my_strupr(char* text);
