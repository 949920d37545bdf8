// The raw RSA public-key operation (RSAEP, no padding) on keys of up to 1024
// bits, on the arithmetic of nn.h.
#pragma once

#include <cstdint>

inline constexpr unsigned int RSA_MODULUS_BYTES = 128;  // 1024 bits
// The input is not smaller than the modulus.
inline constexpr int RSA_DATA_ERROR = 0x401;

struct R_RSA_PUBLIC_KEY {
  std::uint16_t bits;                         // length of the modulus in bits
  unsigned char modulus[RSA_MODULUS_BYTES];   // n, big-endian, right-aligned
  unsigned char exponent[RSA_MODULUS_BYTES];  // e, big-endian, right-aligned
};

// output = input^exponent mod modulus as exactly (bits + 7) / 8 big-endian
// bytes, a length stored in *output_length; returns 0. Returns
// RSA_DATA_ERROR, with output and *output_length untouched, when the input
// (input_length big-endian bytes) is not smaller than the modulus, or when
// bits asks for more than RSA_MODULUS_BYTES of output.
int rsapublicfunc(unsigned char* output, unsigned int* output_length, const unsigned char* input,
                  unsigned int input_length, R_RSA_PUBLIC_KEY* key);
