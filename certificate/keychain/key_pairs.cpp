/*
 * Creates RSA key pairs in a key store, exports and labels public keys, and signs data with a
 * stored private key. Labelling a certificate and signing both go through SecKeyGetCSSMKey, which
 * rejects a null key or one without a record. Results are 0 or a negative code that tells which
 * step failed, so the order of the checks is part of what callers see. Output parameters are
 * written late, after the steps that can fail; exportRowKay is the exception and clears its output
 * first.
 */
#include "certificate/keychain/key_pairs.h"

#include <array>
#include <climits>
#include <cstring>
#include <span>

#include "certificate/common/codecs.h"
#include "certificate/keychain/auto_release.h"
#include "crypto/sha1.h"

using ardo::keychain::ItemAttribute;
using ardo::keychain::KeyExportContext;
using ardo::keychain::KeyPairAttributes;
using ardo::keychain::KeyStoreKey;
using ardo::keychain::KeyStoreStatus;
using ardo::keychain::SignatureContext;

int generateSecKeyPair(SecKeychainRef keychain, SecKeyRef* public_key, SecKeyRef* private_key) {
  if (keychain == nullptr || public_key == nullptr || private_key == nullptr) return -1;
  KeyPairAttributes attributes;
  attributes.algorithm = CSSM_ALGID_RSA;
  attributes.key_size_bits = 1024;
  attributes.public_usage = CSSM_KEYUSE_ENCRYPT | CSSM_KEYUSE_VERIFY;
  attributes.public_attributes = CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE;
  attributes.private_usage = CSSM_KEYUSE_DECRYPT | CSSM_KEYUSE_SIGN;
  attributes.private_attributes = CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE;
  // The flags are separate bits, so the sums equal the ORs above: 1 + 8 = 9, 2 + 4 = 6 and 1 +
  // 0x20 = 0x21. A changed constant stops the build here.
  static_assert(CSSM_KEYUSE_ENCRYPT + CSSM_KEYUSE_VERIFY == 9 &&
                CSSM_KEYUSE_DECRYPT + CSSM_KEYUSE_SIGN == 6 &&
                CSSM_KEYATTR_PERMANENT + CSSM_KEYATTR_EXTRACTABLE == 0x21);
  auto pair = keychain->CreateKeyPair(attributes);
  // Both halves are checked before either is released, so a half-made pair stays owned by the
  // result and the caller's references keep their old values.
  if (!pair.ok() || !pair.value.public_key || !pair.value.private_key) return -1;
  *public_key = pair.value.public_key.release();
  *private_key = pair.value.private_key.release();
  return 0;
}

int SecKeyGetCSSMKey(SecKeyRef key, const CSSM_KEY** record) {
  if (key == nullptr || record == nullptr) return -1;
  const CSSM_KEY* const key_record = key->KeyRecord();
  if (key_record == nullptr) return -1;
  *record = key_record;
  return 0;
}

int exportRowKay(SecKeychainRef keychain, const CSSM_KEY* key, CSSM_KEY* out_key) {
  if (keychain == nullptr) return -1;
  AutoReleaseCCHandle<KeyExportContext> context;
  auto made = keychain->CreateExportContext();
  if (!made.ok() || !made.value) return -1;
  *context.GetCCHandleAddress() = made.value.release();
  // Checked only after the context exists, so a null key gives -2 here but -1 when the store
  // cannot make a context.
  if (key == nullptr || out_key == nullptr) return -2;
  *out_key = CSSM_KEY{};
  // On failure the record is cleared again, so nothing WrapKey may have written to it reaches the
  // caller.
  if (context.GetCCHandle()->WrapKey(*key, *out_key) != KeyStoreStatus::kOk) {
    *out_key = CSSM_KEY{};
    return -2;
  }
  return 0;
}

int createPublicKeyLabel(const CSSM_KEY* key, char* label, int capacity) {
  // The length is cast to unsigned int for sha1_input; a larger one would be cut and only part of
  // the key hashed. Null data passes only with length 0.
  if (key == nullptr || key->KeyData.Length > UINT_MAX ||
      (key->KeyData.Data == nullptr && key->KeyData.Length != 0)) {
    return -1;
  }
  SHA1_CONTEXT sha1;
  std::array<unsigned char, SHA1_DIGEST_BYTES> digest{};
  if (sha1_reset(&sha1) != SHA1_SUCCESS ||
      sha1_input(&sha1, key->KeyData.Data, static_cast<unsigned int>(key->KeyData.Length)) !=
          SHA1_SUCCESS ||
      sha1_result(&sha1, digest.data()) != SHA1_SUCCESS) {
    return -1;
  }
  // 20 digest bytes make 7 Base64 groups of 4, so 28 characters and a NUL fit in the 41 bytes.
  std::array<char, kKeyLabelBufferBytes> encoded{};
  int encoded_length = 0;
  if (Base64_Encode(digest.data(), static_cast<int>(digest.size()), encoded.data(),
                    static_cast<int>(encoded.size()), &encoded_length) != 0) {
    return -1;
  }
  // capacity - 1 would overflow for the smallest capacity.
  if (label == nullptr || capacity <= encoded_length) return -2;
  // Copies the text with its NUL, 29 bytes: capacity 28 was refused above, 29 is enough. No
  // failure path touches label.
  std::memcpy(label, encoded.data(), static_cast<std::size_t>(encoded_length) + 1);
  return 0;
}

int createPublicKeyLabel(SecCertificateRef certificate, char* label, int capacity) {
  if (certificate == nullptr) return -1;
  // The holder must outlive record, which points into this key.
  AutoReleaseCF<KeyStoreKey> public_key;
  *public_key.GetRefAddress() = certificate->CopyPublicKey().release();
  if (!public_key) return -1;
  const CSSM_KEY* record = nullptr;
  if (SecKeyGetCSSMKey(public_key.Get(), &record) != 0) return -2;
  // A buffer that is too small also ends as -3 here, unlike the -2 of the record form.
  if (createPublicKeyLabel(record, label, capacity) != 0) return -3;
  return 0;
}

int setKeyLabe(SecKeyRef key, const char* label) {
  if (key == nullptr || label == nullptr) return -1;
  // The NUL is part of the stored value, so an empty label still writes one byte.
  const std::span<const unsigned char> with_terminator(
      reinterpret_cast<const unsigned char*>(label), std::strlen(label) + 1);
  return key->ModifyAttribute(ItemAttribute::kLabel, with_terminator) == KeyStoreStatus::kOk ? 0
                                                                                             : -1;
}

int signData(SecKeychainRef keychain, SecKeyRef private_key, const unsigned char* data, int length,
             unsigned char* signature, int capacity, int* signature_length) {
  if (keychain == nullptr) return -1;
  const CSSM_KEY* record = nullptr;
  // The record itself is not used further; the call turns a null key into -2 before the key is
  // dereferenced below.
  if (SecKeyGetCSSMKey(private_key, &record) != 0) return -2;
  if (keychain->AuthorizeSigning(*private_key) != KeyStoreStatus::kOk) return -3;

  AutoReleaseCCHandle<SignatureContext> context;
  auto made = keychain->CreateSignatureContext(CSSM_ALGID_SHA1WithRSA, *private_key);
  if (!made.ok() || !made.value) return -4;
  *context.GetCCHandleAddress() = made.value.release();
  if (context.GetCCHandle()->Init() != KeyStoreStatus::kOk) return -5;
  // The sign is tested before the cast, which would turn -1 into a huge size. Length 0 is
  // accepted, even with null data.
  if (length < 0 || (data == nullptr && length != 0) ||
      context.GetCCHandle()->Update(std::span<const unsigned char>(
          data, static_cast<std::size_t>(length))) != KeyStoreStatus::kOk) {
    return -6;
  }
  const auto finished = context.GetCCHandle()->Final();
  if (!finished.ok()) return -7;
  const std::size_t count = finished.value.size();
  // The size is known only after signing, so a short buffer fails at the end: 128 bytes against
  // capacity 127 gives -8 with both outputs unwritten. A negative capacity is caught before its
  // cast, and a count that passes also fits in an int.
  if (signature == nullptr || signature_length == nullptr || capacity < 0 ||
      count > static_cast<std::size_t>(capacity)) {
    return -8;
  }
  std::memcpy(signature, finished.value.data(), count);
  *signature_length = static_cast<int>(count);
  return 0;
}
