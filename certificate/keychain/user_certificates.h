// Installing the issuing service's root and the user's certificates, and
// finding, testing, deleting and signing with an installed certificate.
//
// Every lookup visits the store's certificates in the store's order and
// takes the first one that passes three tests: its serial number (or the
// asked name attribute) matches; the common name read from it (its issuer's
// when the issuer has one) equals issuer_name; and a private key in the store
// carries the label computed from its public key. A certificate failing any
// test is invisible to every function here.
//
// Serial numbers are passed least significant byte first; they are equal when
// the bytes both have agree and every further byte of the longer is zero.
// Every function takes the keychain reference first; an empty one gives the
// function's first failure code.
#pragma once

#include "certificate/keychain/cssm_types.h"
#include "certificate/keychain/key_store.h"

// 0 once the root certificate was made and its addition attempted (a
// duplicate is fine); -1 the text is not a certificate or there is no keychain.
int importCARootCertificate(SecKeychainRef keychain, const char* pem_text);

// 0 when the text is a certificate whose public key can be taken; the blob
// is accepted, not examined. -1 not a certificate; -2 no public key; -3 no
// key record.
int verifyCertAndPublicKey(SecKeychainRef keychain, const char* pem_text,
                           const unsigned char* public_key_blob, int public_key_blob_length);

// 0 when the certificate's signature verifies with the public key of the
// issuer's certificate; only the signature is checked (no dates or
// extensions). -1 the text is not a certificate; -2 the issuer's text is not
// a certificate; -3 the signature does not verify.
int verifyIssuerSignature(SecKeychainRef keychain, const char* pem_text,
                          const char* issuer_pem_text);

// 0 when the certificate is in the store afterwards (added now or already
// there); -1 not a certificate; -2 adding it failed.
int importUserCertificate(SecKeychainRef keychain, const char* pem_text);

// The first private key whose stored label begins with label's characters;
// the caller owns *private_key. -1 no search; -2 a key's label was not
// readable (the search ends there); -3 no key carries the label.
int findPrivateKeyByLable(SecKeychainRef keychain, const char* label, SecKeyRef* private_key);

// By serial number. The caller owns *certificate. -1 no search; -2 none passes.
int findUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                        const char* issuer_name, SecCertificateRef* certificate);

// By the text of a name attribute (compared up to its first zero byte). On 0
// the serial number is written least significant byte first and the rest of
// serial_capacity zero-filled. -1 no search; -2 none passes; -3 the serial
// number was not readable or needs more than serial_capacity bytes.
int findUserCertificate(SecKeychainRef keychain, const CSSM_OID* type, const char* value,
                        const char* issuer_name, unsigned char* serial, int serial_capacity);

// Writes the serial bytes as passed, then the SHA-1-with-RSA signature of
// data; *output_length = serial_length + signature length.
// -1 no such certificate; -2 no label; -3 no private key; -4 signing failed
// (a too small output included).
int userSignature(SecKeychainRef keychain, const char* issuer_name, const unsigned char* serial,
                  int serial_length, const unsigned char* data, int data_length,
                  unsigned char* output, int capacity, int* output_length);

// Deletes the certificate, then its private key; the public key stays.
// -1 no such certificate; -3 no label; -4 no private key; -5 the store
// refused a deletion (the certificate is then put back when its key stays).
int destroyUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                           const char* issuer_name);

// 0 when an installed certificate has the serial number, else -1 or -2 as
// findUserCertificate.
int testUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                        const char* issuer_name);
