// DER encoders of the PKCS #10 request: the RSA SubjectPublicKeyInfo, the two
// PKCS #9 attributes and the CertificationRequestInfo around the subject
// Name. Fixed templates for the 1024-bit RSA keys of the key store; no heap.
#pragma once

#include <array>
#include <cstddef>

// The raw public key these templates hold for: a PKCS #1 RSAPublicKey of a
// 1024-bit modulus and the exponent 65537.
inline constexpr int kRawPublicKeyLength = 140;
inline constexpr int kSubjectPublicKeyInfoLength = 162;
// Version and header (7), the largest Name (512), the key information (162)
// and the largest attributes (98).
inline constexpr int kRequestInfoMaxLength = 779;

// AlgorithmIdentifier sha1WithRSAEncryption (1.2.840.113549.1.1.5), NULL
// parameters: the request's signatureAlgorithm.
inline constexpr std::array<unsigned char, 15> kSha1WithRsaAlgorithm = {
    0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};

// Writes the 22-byte prefix 30 81 9F, rsaEncryption with NULL parameters,
// 03 81 8D 00, then the raw key; *output_length = 22 + raw_key_length. The
// prefix's lengths hold for a 140-byte key only, so any other length (or a
// null pointer) returns -1 with nothing written; output holds 162 bytes.
int makeDerPubkey(const unsigned char* raw_key, int raw_key_length, unsigned char* output,
                  int* output_length);

// Writes the [0] attributes: unstructuredName, then challengePassword, each a
// PrintableString of the text's bytes unchanged (both present when empty);
// *output_length = U + P + 36. Returns -1, writing nothing, when a text is
// longer than 31 bytes (what its callers hold; it keeps every length a DER
// one-byte form and the attributes within 98 bytes) or a pointer is null.
int makeAttribute(unsigned char* output, int* output_length, const char* unstructured_name,
                  const char* challenge_password);

// Writes the CertificationRequestInfo (30 82 LL LL, version 0, the Name of the
// ten subject values in makeSubject's parameter order, the key information,
// the attributes) and sets *output_length to its size. The output holds
// kRequestInfoMaxLength bytes. Returns -1 when the Name does not fit 512
// bytes, the attributes cannot be written, the key information is longer
// than kSubjectPublicKeyInfoLength, or a pointer is null.
int makeRequestContentInfo(const unsigned char* public_key_info, int public_key_info_length,
                           const char* country, const char* state, const char* locality,
                           const char* organization, const char* organizational_unit,
                           const char* common_name, const char* email, const char* surname,
                           const char* given_name, const char* title, const char* unstructured_name,
                           const char* challenge_password, unsigned char* output,
                           int* output_length);
