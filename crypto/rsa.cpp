#include "crypto/rsa.h"

#include "base/secure_wipe.h"
#include "crypto/nn.h"

static_assert(RSA_MODULUS_BYTES * 8 / NN_DIGIT_BITS + 1 == NN_DIGITS_MAX);

int rsapublicfunc(unsigned char* output, unsigned int* output_length, const unsigned char* input,
                  unsigned int input_length, R_RSA_PUBLIC_KEY* key) {
  const unsigned int length = (static_cast<unsigned int>(key->bits) + 7) / 8;
  // The record cannot hold a modulus that long; refuse rather than write past
  // an output sized for the record.
  if (length > RSA_MODULUS_BYTES) return RSA_DATA_ERROR;

  NN_DIGIT c[NN_DIGITS_MAX], e[NN_DIGITS_MAX], m[NN_DIGITS_MAX], n[NN_DIGITS_MAX];
  NN_Decode(m, NN_DIGITS_MAX, input, input_length);
  NN_Decode(n, NN_DIGITS_MAX, key->modulus, RSA_MODULUS_BYTES);
  NN_Decode(e, NN_DIGITS_MAX, key->exponent, RSA_MODULUS_BYTES);
  const unsigned int n_digits = NN_Digits(n, NN_DIGITS_MAX);
  const unsigned int e_digits = NN_Digits(e, NN_DIGITS_MAX);

  int result = RSA_DATA_ERROR;
  if (NN_Cmp(m, n, n_digits) < 0) {
    *output_length = length;
    NN_ModExp(c, m, e, e_digits, n, n_digits);
    NN_Encode(output, length, c, n_digits);
    result = 0;
  }
  // The plaintext is secret; the result is wiped with it.
  SecureWipe(c, sizeof(c));
  SecureWipe(m, sizeof(m));
  return result;
}
