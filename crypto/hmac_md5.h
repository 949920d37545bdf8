// HMAC (RFC 2104) with MD5: block length 64 bytes, output 16 bytes.
#pragma once

// Writes the 16-byte HMAC-MD5 of text under key to digest. Note the argument
// order: output first, key last. Lengths are byte counts of 0 or more; a key
// longer than 64 bytes is replaced by its MD5 digest.
void HMAC_MD5_HashBuffer(unsigned char* digest, const unsigned char* text, int text_length,
                         const unsigned char* key, int key_length);
