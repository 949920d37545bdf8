/*
 * Turns a key index into one raw RSA block encryption: the index is checked, the table entry is
 * unpacked into a local key record, and rsapublicfunc does the arithmetic. The table is least
 * significant byte first and the record big-endian, so GetRsaPublicKey fills both fields in table
 * order and reverses them last.
 */
#include "crypto/rsa_key_table.h"

#include <algorithm>
#include <cstring>

bool TestRsaKeyIndex(int index) { return index >= 0 && index < RSA_KEY_COUNT; }

void ReverseFrame(unsigned char* frame, int length) {
  // An odd length leaves the middle byte in place.
  for (int j = 0; j < length / 2; ++j) std::swap(frame[j], frame[length - 1 - j]);
}

int GetRsaPublicKey(int index, R_RSA_PUBLIC_KEY* key) {
  if (!TestRsaKeyIndex(index)) return -1;
  key->bits = 1024;
  std::memcpy(key->modulus, g_rsa_n.data() + RSA_MODULUS_BYTES * static_cast<unsigned int>(index),
              RSA_MODULUS_BYTES);
  std::memset(key->exponent, 0, RSA_MODULUS_BYTES);
  const std::uint32_t exponent = g_rsa_e[static_cast<std::size_t>(index)];
  for (int byte = 0; byte < 4; ++byte) {
    // 65537 is stored as 01 00 01 00; reversing all 128 bytes moves it to the end as 00 01 00 01.
    key->exponent[byte] = static_cast<unsigned char>(exponent >> (8 * byte));
  }
  ReverseFrame(key->modulus, RSA_MODULUS_BYTES);
  ReverseFrame(key->exponent, RSA_MODULUS_BYTES);
  return 0;
}

int Encrypt(int index, unsigned char* input, unsigned char* output) {
  R_RSA_PUBLIC_KEY key;
  if (GetRsaPublicKey(index, &key) != 0) return -1;
  unsigned int output_length = 0;
  return rsapublicfunc(output, &output_length, input, RSA_MODULUS_BYTES, &key);
}
