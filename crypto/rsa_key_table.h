// The twenty built-in RSA public keys of the password plug-in and the
// encryption of one 128-byte block under one of them. The table is build-time
// data, generated from the PEM file named by ARDO_RSA_KEY_FILE.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/rsa.h"

inline constexpr int RSA_KEY_COUNT = 20;

// The moduli, 128 bytes each, entry i at byte 128 * i, each stored least
// significant byte first. Every one is odd, 1024 bits long and unique.
extern const std::array<unsigned char, RSA_KEY_COUNT * RSA_MODULUS_BYTES> g_rsa_n;
// The public exponents (all 65537), in key order.
extern const std::array<std::uint32_t, RSA_KEY_COUNT> g_rsa_e;

// True exactly for 0 <= index <= 19.
bool TestRsaKeyIndex(int index);
// Reverses the first `length` bytes of frame in place.
void ReverseFrame(unsigned char* frame, int length);
// Fills *key for index (modulus and exponent big-endian) and returns 0;
// returns -1 and leaves *key untouched for an invalid index.
int GetRsaPublicKey(int index, R_RSA_PUBLIC_KEY* key);
// Encrypts the 128 bytes at input under key index into the 128 bytes at
// output, unpadded. Returns 0, RSA_DATA_ERROR (output untouched) for a block
// not smaller than the modulus, or -1 (output untouched) for a bad index.
int Encrypt(int index, unsigned char* input, unsigned char* output);
