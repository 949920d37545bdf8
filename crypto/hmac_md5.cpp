/*
 * Computes a keyed digest in two MD5 passes: the first hashes the key block xor 0x36 followed by
 * the text, the second the key block xor 0x5c followed by the first digest. Both start from one
 * 64-byte key block, so the key is shortened and zero-padded first.
 */
#include "crypto/hmac_md5.h"

#include <cstring>

#include "crypto/md5.h"

namespace {
constexpr int kBlockBytes = 64;
}  // namespace

void HMAC_MD5_HashBuffer(unsigned char* digest, const unsigned char* text, int text_length,
                         const unsigned char* key, int key_length) {
  unsigned char key_digest[MD5_DIGEST_BYTES];
  // A 64-byte key is used as it is; a 65-byte key becomes 16 digest bytes and 48 zeros.
  if (key_length > kBlockBytes) {
    MD5_CTX key_context;
    MD5Init(&key_context);
    MD5Update(&key_context, key, static_cast<unsigned int>(key_length));
    MD5Final(key_digest, &key_context);
    key = key_digest;
    key_length = MD5_DIGEST_BYTES;
  }

  unsigned char key_block[kBlockBytes] = {};
  // An empty key may come as a null pointer, which memcpy must not get even for length 0.
  if (key_length > 0) std::memcpy(key_block, key, static_cast<std::size_t>(key_length));
  unsigned char inner_pad[kBlockBytes];
  unsigned char outer_pad[kBlockBytes];
  for (int i = 0; i < kBlockBytes; ++i) {
    inner_pad[i] = static_cast<unsigned char>(key_block[i] ^ 0x36);
    outer_pad[i] = static_cast<unsigned char>(key_block[i] ^ 0x5c);
  }

  unsigned char inner_digest[MD5_DIGEST_BYTES];
  MD5_CTX inner;
  MD5Init(&inner);
  MD5Update(&inner, inner_pad, kBlockBytes);
  if (text_length > 0) MD5Update(&inner, text, static_cast<unsigned int>(text_length));
  MD5Final(inner_digest, &inner);

  MD5_CTX outer;
  MD5Init(&outer);
  MD5Update(&outer, outer_pad, kBlockBytes);
  MD5Update(&outer, inner_digest, MD5_DIGEST_BYTES);
  MD5Final(digest, &outer);
}
