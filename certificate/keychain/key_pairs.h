// Key pairs in the key store, their raw public keys and labels, and raw
// signing with a stored private key.
//
// The key label links a certificate to its private key: the 28 Base64
// characters of the SHA-1 of the raw public key (RSAPublicKey DER), stored
// with a terminating zero (29 bytes) on both keys of a pair.
#pragma once

#include "certificate/keychain/cssm_types.h"
#include "certificate/keychain/key_store.h"

// Callers hold a key label in a buffer of this size.
inline constexpr int kKeyLabelBufferBytes = 41;
inline constexpr int kKeyLabelLength = 28;

// A new RSA key pair, 1024 bits, public exponent 65537, both keys permanent
// in the store; public usage encrypt and verify, private usage decrypt and
// sign, both extractable (attributes 0x21). The caller owns both references.
// -1 when the pair was not created (also for an empty keychain reference).
int generateSecKeyPair(SecKeychainRef keychain, SecKeyRef* public_key, SecKeyRef* private_key);

// The key's record, valid while the key reference lives. 0, or -1 for a null
// key or a key without a record.
int SecKeyGetCSSMKey(SecKeyRef key, const CSSM_KEY** record);

// Exports a public key record raw: on 0, out_key->KeyData holds the
// RSAPublicKey bytes (140 for a 1024-bit key), valid while the key reference
// that gave `key` lives; the caller copies them out.
// -1 the export context was not created (empty keychain reference); -2 the export failed.
int exportRowKay(SecKeychainRef keychain, const CSSM_KEY* key, CSSM_KEY* out_key);

// The label of a key record's key data, with its NUL, into label.
// -1 digest or Base64 encoding failed (or no record); -2 capacity below 29.
int createPublicKeyLabel(const CSSM_KEY* key, char* label, int capacity);

// The label of a certificate's public key.
// -1 no public key; -2 no key record; -3 the record form failed.
int createPublicKeyLabel(SecCertificateRef certificate, char* label, int capacity);

// Writes label and its NUL into the key's label attribute. -1 on failure.
int setKeyLabe(SecKeyRef key, const char* label);

// SHA-1 with RSA, PKCS #1 v1.5, over length bytes of data as one piece; the
// signature (128 bytes for a 1024-bit key) goes to signature.
//   -1 no keychain   -2 no key record   -3 no signing rights (store locked and
//   the prompt declined, or not a private key of this store that may sign)
//   -4 no signature context   -5 init failed   -6 feeding the data failed
//   -7 finishing failed   -8 the signature is longer than the capacity
int signData(SecKeychainRef keychain, SecKeyRef private_key, const unsigned char* data, int length,
             unsigned char* signature, int capacity, int* signature_length);
