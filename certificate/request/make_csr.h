// The whole PKCS #10 request: a new RSA key pair in the key store, both keys
// labelled, the request information around the subject Name, the public key
// and the two attributes, signed with the new private key (SHA-1 with RSA).
#pragma once

#include "certificate/keychain/key_store.h"

// Writes the DER request into request (R bytes, *request_length = R) and the
// raw public key (the 140-byte RSAPublicKey) into public_key. The ten subject
// values come in the order C, ST, L, O, OU, CN, E, SN, G, T.
//
// Returns 0, or the step that failed: -1 no key pair, -2 no key record, -3 no
// export, -4 public_key_capacity too small, -5 no label, -6 / -7 label not
// written on the public / private key, -8 signing failed, -9
// request_capacity too small, -10 the request information was not built (a
// Name over 512 bytes, a text over 31 bytes). Nothing is written past either
// capacity, and the request buffer is written only on success. A key pair
// made before a failure is deleted from the store again.
int makeCSR(SecKeychainRef keychain, const char* country, const char* state, const char* locality,
            const char* organization, const char* organizational_unit, const char* common_name,
            const char* email, const char* surname, const char* given_name, const char* title,
            const char* unstructured_name, const char* challenge_password, unsigned char* request,
            int request_capacity, int* request_length, unsigned char* public_key,
            int public_key_capacity, int* public_key_length);

// The code for a request information that could not be built.
inline constexpr int kMakeCsrRequestInfoFailed = -10;
