/*
 * Creates an RSA key pair in the key store and assembles a signed PKCS #10 request around it. The
 * exported public key gives both the label, which is written on both keys, and the key information
 * inside the request. makeRequestContentInfo encodes the part to be signed into a scratch buffer,
 * signData signs exactly those bytes, and only then is the finished request put together in the
 * caller's buffer. Each step needs the result of the one before, and a failure returns that step's
 * own code at once.
 */
#include "certificate/request/make_csr.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/wiped_buffer.h"
#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/key_pairs.h"
#include "certificate/request/request_info.h"

namespace {

// BIT STRING tag, then 81 81 for a length of 129 in long form: the byte 00 for no unused bits and
// the 128 signature bytes.
constexpr std::array<unsigned char, 4> kSignatureBitStringHeader = {0x03, 0x81, 0x81, 0x00};
constexpr int kSignatureLength = 128;
// What makeCSR adds around the request information: 30 82 LL LL, then the
// signature algorithm, the BIT STRING header and the signature.
constexpr int kRequestOverhead = 4 + static_cast<int>(kSha1WithRsaAlgorithm.size()) +
                                 static_cast<int>(kSignatureBitStringHeader.size()) +
                                 kSignatureLength;
// 4 + 15 + 4 + 128 = 151. A change to one of the parts stops the build here, before the lengths in
// the request could go wrong.
static_assert(kRequestOverhead == 151);

}  // namespace

int makeCSR(SecKeychainRef keychain, const char* country, const char* state, const char* locality,
            const char* organization, const char* organizational_unit, const char* common_name,
            const char* email, const char* surname, const char* given_name, const char* title,
            const char* unstructured_name, const char* challenge_password, unsigned char* request,
            int request_capacity, int* request_length, unsigned char* public_key,
            int public_key_capacity, int* public_key_length) {
  // The text arguments are not checked here. A null unstructured name or challenge password is
  // refused later by makeAttribute and gives this same code.
  if (request == nullptr || request_length == nullptr || public_key == nullptr ||
      public_key_length == nullptr) {
    return kMakeCsrRequestInfoFailed;
  }

  AutoReleaseCF<ardo::keychain::KeyStoreKey> public_key_ref;
  AutoReleaseCF<ardo::keychain::KeyStoreKey> private_key_ref;
  if (generateSecKeyPair(keychain, public_key_ref.GetRefAddress(),
                         private_key_ref.GetRefAddress()) != 0) {
    return -1;
  }
  const CSSM_KEY* key_record = nullptr;
  if (SecKeyGetCSSMKey(public_key_ref.Get(), &key_record) != 0 || key_record == nullptr) {
    return -2;
  }
  CSSM_KEY exported{};
  if (exportRowKay(keychain, key_record, &exported) != 0 || exported.KeyData.Data == nullptr) {
    return -3;
  }
  const std::size_t exported_length = exported.KeyData.Length;
  // The sign is tested first, because a capacity of -1 cast to size_t would admit an export of any
  // length.
  if (public_key_capacity < 0 || exported_length > static_cast<std::size_t>(public_key_capacity)) {
    return -4;
  }
  // The key is handed out at this point, so the caller's key buffer and length are already set if
  // a later step fails.
  std::memcpy(public_key, exported.KeyData.Data, exported_length);
  *public_key_length = static_cast<int>(exported_length);

  char label[kKeyLabelBufferBytes] = {};
  // The label depends only on the key bytes. A certificate issued for this key yields the same
  // label, which is how its private key is found again.
  if (createPublicKeyLabel(&exported, label, sizeof label) != 0) return -5;
  if (setKeyLabe(public_key_ref.Get(), label) != 0) return -6;
  if (setKeyLabe(private_key_ref.Get(), label) != 0) return -7;

  // The SubjectPublicKeyInfo holds only a 140-byte key (the template's
  // lengths); any other export cannot make a request.
  std::array<unsigned char, 512> public_key_info{};
  int public_key_info_length = 0;
  if (makeDerPubkey(public_key, *public_key_length, public_key_info.data(),
                    &public_key_info_length) != 0) {
    return kMakeCsrRequestInfoFailed;
  }

  // The request information is built and signed in scratch of its largest
  // size, so a small request buffer is never written past; it held the
  // challenge password and is wiped on every path.
  ardo::WipedBuffer<unsigned char, kRequestInfoMaxLength> info;
  int info_length = 0;
  if (makeRequestContentInfo(public_key_info.data(), public_key_info_length, country, state,
                             locality, organization, organizational_unit, common_name, email,
                             surname, given_name, title, unstructured_name, challenge_password,
                             info.data(), &info_length) != 0 ||
      info_length <= 0 || info_length > kRequestInfoMaxLength) {
    return kMakeCsrRequestInfoFailed;
  }

  std::array<unsigned char, kSignatureLength> signature{};
  int signature_length = 0;
  // The BIT STRING header holds for exactly 128 signature bytes.
  if (signData(keychain, private_key_ref.Get(), info.data(), info_length, signature.data(),
               kSignatureLength, &signature_length) != 0 ||
      signature_length != kSignatureLength) {
    return -8;
  }

  // The smallest information of 323 bytes gives 474, and its header holds 474 - 4 = 470, written
  // as 01 D6. The largest, 779 + 151 = 930, also fits the two length bytes.
  const int total = info_length + kRequestOverhead;
  if (total > request_capacity) return -9;
  unsigned char* cursor = request;
  *cursor++ = 0x30;
  *cursor++ = 0x82;
  *cursor++ = static_cast<unsigned char>((total - 4) >> 8);
  *cursor++ = static_cast<unsigned char>(total - 4);
  // These must be the very bytes that were signed; altering them after signData would invalidate
  // the signature.
  cursor = std::copy_n(info.data(), info_length, cursor);
  cursor = std::copy(kSha1WithRsaAlgorithm.begin(), kSha1WithRsaAlgorithm.end(), cursor);
  cursor = std::copy(kSignatureBitStringHeader.begin(), kSignatureBitStringHeader.end(), cursor);
  std::copy(signature.begin(), signature.end(), cursor);
  *request_length = total;
  return 0;
}
