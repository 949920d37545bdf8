/*
 * Imports certificates into a key store, checks them, and finds an installed certificate together
 * with its private key in order to sign with it or delete it. Lookups by serial number and by name
 * attribute both run through FindInstalledCertificate, which walks a KeychainSearch and differs
 * only in the predicate it is given. Signing and deleting go through findCertificateAndKey, which
 * repeats the label computation and key search to obtain the key itself, and each turns the failed
 * step into its own codes. Store objects travel as raw pointers held by AutoReleaseCF, and
 * ownership leaves a holder through NotRelease. No state is kept between calls.
 */
#include "certificate/keychain/user_certificates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/key_pairs.h"

using ardo::keychain::ItemAttribute;
using ardo::keychain::ItemClass;
using ardo::keychain::KeyStoreCertificate;
using ardo::keychain::KeyStoreItem;
using ardo::keychain::KeyStoreKey;
using ardo::keychain::KeyStoreObject;
using ardo::keychain::KeyStoreStatus;

namespace {

// Capacity of a property read in a lookup; the buffer has one byte more for
// the terminator.
constexpr int kPropertyCapacity = 255;

// A search over every item of one class, in the store's order. The store is
// asked once; the items are then handed out one by one, each owned by the
// caller.
class KeychainSearch final : public KeyStoreObject {
 public:
  // 0, or -1 when the store gave no list (no store, locked and declined, failure).
  static int Create(SecKeychainRef keychain, ItemClass item_class, KeychainSearch** search) {
    if (keychain == nullptr || search == nullptr) return -1;
    auto items = keychain->CopyItems(item_class);
    if (!items.ok()) return -1;
    *search = new KeychainSearch(std::move(items.value));
    return 0;
  }

  // False when no items remain.
  bool CopyNext(SecKeychainItemRef* item) {
    // A null item is refused before next_ moves, so such a call does not lose an item.
    if (item == nullptr || next_ == items_.size()) return false;
    *item = items_[next_++].release();
    return true;
  }

 private:
  explicit KeychainSearch(std::vector<std::unique_ptr<KeyStoreItem>> items)
      : items_(std::move(items)) {}

  std::vector<std::unique_ptr<KeyStoreItem>> items_;
  // Index of the next item to hand out. Slots before it are null because CopyNext released them to
  // the caller; slots from it on still belong to the search and are destroyed with it.
  std::size_t next_ = 0;
};

// Compares two little-endian numbers of different lengths without copying them. The shared prefix
// must agree and the tail of the longer must be zero: 34 12 equals 34 12 00, but 34 12 differs
// from 34 12 01. An empty serial therefore equals a serial whose bytes are all zero.
bool SameSerialNumber(const unsigned char* first, std::size_t first_length,
                      const unsigned char* second, std::size_t second_length) {
  const std::size_t common = std::min(first_length, second_length);
  // The test for zero keeps memcmp away from a null pointer, since callers may pass a null serial
  // with length 0.
  if (common != 0 && std::memcmp(first, second, common) != 0) return false;
  // With equal lengths this picks second, but the range checked below is then empty and the result
  // is true.
  const unsigned char* rest = first_length > common ? first : second;
  const std::size_t longer = std::max(first_length, second_length);
  return std::all_of(rest + common, rest + longer, [](unsigned char byte) { return byte == 0; });
}

// Needs serial_length >= 0, because the cast to size_t would turn a negative length into a huge
// one; findUserCertificate checks this before searching. A serial number that cannot be read
// counts as no match, so the search moves on to the next certificate.
bool HasSerialNumber(SecCertificateRef certificate, const unsigned char* serial,
                     int serial_length) {
  std::array<unsigned char, kPropertyCapacity + 1> bytes{};
  // Goes in as the room available and comes back as the number of bytes written.
  int length = kPropertyCapacity;
  return getCertificateProperity(certificate, &CSSMOID_SerialNumber, bytes.data(), &length) == 0 &&
         SameSerialNumber(bytes.data(), static_cast<std::size_t>(length), serial,
                          static_cast<std::size_t>(serial_length));
}

// The attribute's bytes, terminated, compared with text as zero-terminated texts.
bool HasAttributeText(SecCertificateRef certificate, const CSSM_OID* type, const char* text) {
  std::array<unsigned char, kPropertyCapacity + 1> bytes{};
  int length = kPropertyCapacity;
  if (getCertificateProperity(certificate, type, bytes.data(), &length) != 0) return false;
  // A value filling all 255 bytes puts the terminator at index 255, the extra byte of the array.
  // Because strcmp stops at the first zero, a value with an embedded zero is compared only up to
  // it.
  bytes[static_cast<std::size_t>(length)] = 0;
  return std::strcmp(reinterpret_cast<const char*>(bytes.data()), text) == 0;
}

// Computes the label from the certificate's public key and looks for a private key carrying it.
// The key found is released on return, as only its existence matters here. Any failure, including
// a declined unlock, reads as no key and so hides the certificate.
bool HasPrivateKey(SecKeychainRef keychain, SecCertificateRef certificate) {
  std::array<char, kKeyLabelBufferBytes> label{};
  if (createPublicKeyLabel(certificate, label.data(), static_cast<int>(label.size())) != 0) {
    return false;
  }
  AutoReleaseCF<KeyStoreKey> private_key;
  return findPrivateKeyByLable(keychain, label.data(), private_key.GetRefAddress()) == 0;
}

// The loop both forms of findUserCertificate share: the first certificate
// passing `matches`, the issuer test and the private-key test.
template <typename Matches>
int FindInstalledCertificate(SecKeychainRef keychain, const char* issuer_name, Matches matches,
                             SecCertificateRef* certificate) {
  AutoReleaseCF<KeychainSearch> search;
  if (KeychainSearch::Create(keychain, ItemClass::kCertificate, search.GetRefAddress()) != 0) {
    return -1;
  }
  // Checked after the search is created, so a missing keychain still gives -1 rather than -2.
  if (issuer_name == nullptr) return -2;
  AutoReleaseCF<KeyStoreItem> item;
  while (search->CopyNext(item.GetRefAddress())) {
    auto* const candidate = dynamic_cast<KeyStoreCertificate*>(item.Get());
    if (candidate == nullptr || !matches(candidate)) continue;
    // The cheap comparisons come first. HasPrivateKey starts a new search over the private keys,
    // which may have to unlock the store and ask for a password, so it runs only for a certificate
    // that has passed the other tests.
    if (!HasAttributeText(candidate, &CSSMOID_CommonName, issuer_name)) continue;
    if (!HasPrivateKey(keychain, candidate)) continue;
    // The caller becomes the owner, so the holder must let go before it is destroyed; otherwise
    // the returned pointer would refer to a deleted certificate.
    item.NotRelease();
    *certificate = candidate;
    return 0;
  }
  return -2;
}

}  // namespace

int importCARootCertificate(SecKeychainRef keychain, const char* pem_text) {
  // Tested before the text is parsed, and both failures share -1. importUserCertificate parses
  // first, so there bad text wins over a missing keychain.
  if (keychain == nullptr) return -1;
  AutoReleaseCF<KeyStoreCertificate> certificate;
  if (createSecCertificate(pem_text, certificate.GetRefAddress()) != 0) return -1;
  // Already there from an earlier import, or not addable: either way the
  // root's installation was attempted.
  (void)keychain->AddCertificate(*certificate.Get());
  return 0;
}

int verifyCertAndPublicKey(SecKeychainRef /*keychain*/, const char* pem_text,
                           const unsigned char* /*public_key_blob*/,
                           int /*public_key_blob_length*/) {
  AutoReleaseCF<KeyStoreCertificate> certificate;
  if (createSecCertificate(pem_text, certificate.GetRefAddress()) != 0) return -1;
  AutoReleaseCF<KeyStoreKey> public_key;
  *public_key.GetRefAddress() = certificate->CopyPublicKey().release();
  // CopyPublicKey returns null when the certificate has no key to give, which becomes -2 here
  // before the record is asked for.
  if (!public_key) return -2;
  const CSSM_KEY* record = nullptr;
  if (SecKeyGetCSSMKey(public_key.Get(), &record) != 0) return -3;
  return 0;
}

int verifyIssuerSignature(SecKeychainRef /*keychain*/, const char* pem_text,
                          const char* issuer_pem_text) {
  AutoReleaseCF<KeyStoreCertificate> certificate;
  if (createSecCertificate(pem_text, certificate.GetRefAddress()) != 0) return -1;
  AutoReleaseCF<KeyStoreCertificate> issuer;
  if (createSecCertificate(issuer_pem_text, issuer.GetRefAddress()) != 0) return -2;
  // Every status other than kOk becomes -3, so a failure inside the store looks the same as a
  // signature that does not match.
  return certificate->VerifySignedBy(*issuer.Get()) == KeyStoreStatus::kOk ? 0 : -3;
}

int importUserCertificate(SecKeychainRef keychain, const char* pem_text) {
  AutoReleaseCF<KeyStoreCertificate> certificate;
  if (createSecCertificate(pem_text, certificate.GetRefAddress()) != 0) return -1;
  if (keychain == nullptr) return -2;
  const KeyStoreStatus added = keychain->AddCertificate(*certificate.Get());
  // A duplicate counts as success because the store holds the certificate either way, which makes
  // repeated imports harmless.
  return added == KeyStoreStatus::kOk || added == KeyStoreStatus::kDuplicateItem ? 0 : -2;
}

int findPrivateKeyByLable(SecKeychainRef keychain, const char* label, SecKeyRef* private_key) {
  if (label == nullptr || private_key == nullptr) return -1;
  AutoReleaseCF<KeychainSearch> search;
  if (KeychainSearch::Create(keychain, ItemClass::kPrivateKey, search.GetRefAddress()) != 0) {
    return -1;
  }
  // The length excludes the terminator, so this is a prefix test: "ab" matches a stored "ab" with
  // its zero, and also "abc". An empty label matches the first key whose label can be read.
  const std::size_t label_length = std::strlen(label);
  AutoReleaseCF<KeyStoreItem> item;
  while (search->CopyNext(item.GetRefAddress())) {
    const auto stored = item->CopyAttribute(ItemAttribute::kLabel);
    if (!stored.ok()) return -2;
    // The stored terminating zero is not compared.
    if (stored.value.size() < label_length ||
        std::memcmp(stored.value.data(), label, label_length) != 0) {
      continue;
    }
    auto* const key = dynamic_cast<KeyStoreKey*>(item.Get());
    if (key == nullptr) continue;
    item.NotRelease();
    *private_key = key;
    return 0;
  }
  return -3;
}

int findUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                        const char* issuer_name, SecCertificateRef* certificate) {
  if (certificate == nullptr) return -1;
  // Rejects lengths the later casts and comparisons cannot handle, while a null serial with length
  // 0 stays valid. The code returned still tells a missing keychain (-1) from a search that finds
  // nothing (-2).
  if (serial_length < 0 || (serial == nullptr && serial_length != 0)) {
    return keychain == nullptr ? -1 : -2;
  }
  return FindInstalledCertificate(
      keychain, issuer_name,
      [&](SecCertificateRef candidate) {
        return HasSerialNumber(candidate, serial, serial_length);
      },
      certificate);
}

int findUserCertificate(SecKeychainRef keychain, const CSSM_OID* type, const char* value,
                        const char* issuer_name, unsigned char* serial, int serial_capacity) {
  if (value == nullptr) return keychain == nullptr ? -1 : -2;
  // Holds the certificate just long enough to read its serial number; the caller receives bytes,
  // not the object.
  AutoReleaseCF<KeyStoreCertificate> found;
  const int found_result = FindInstalledCertificate(
      keychain, issuer_name,
      [&](SecCertificateRef candidate) { return HasAttributeText(candidate, type, value); },
      found.GetRefAddress());
  if (found_result != 0) return found_result;

  std::array<unsigned char, kPropertyCapacity + 1> bytes{};
  int length = kPropertyCapacity;
  if (getCertificateProperity(found.Get(), &CSSMOID_SerialNumber, bytes.data(), &length) != 0) {
    return -3;
  }
  // Least significant first: zero bytes at the end are not needed.
  int needed = length;
  while (needed > 0 && bytes[static_cast<std::size_t>(needed) - 1] == 0) --needed;
  // Only significant bytes must fit: 34 12 00 needs 2, so a capacity of 4 yields 34 12 00 00 and a
  // capacity of 1 gives -3. A negative capacity fails here too, since needed is at least 0. A
  // serial of zero needs no bytes, so a null buffer with capacity 0 succeeds.
  if (serial_capacity < needed || (serial == nullptr && serial_capacity > 0)) return -3;
  if (serial_capacity > 0) {
    std::memcpy(serial, bytes.data(), static_cast<std::size_t>(needed));
    std::memset(serial + needed, 0, static_cast<std::size_t>(serial_capacity - needed));
  }
  return 0;
}

namespace {

// Which step of finding an installed certificate and its private key failed.
enum class KeyLookupStep { kFound, kCertificate, kLabel, kPrivateKey };

// The certificate by serial number and issuer name, its label, and the
// private key carrying that label: the road userSignature and
// destroyUserCertificate share (each with its own codes).
KeyLookupStep findCertificateAndKey(SecKeychainRef keychain, const unsigned char* serial,
                                    int serial_length, const char* issuer_name,
                                    AutoReleaseCF<KeyStoreCertificate>& certificate,
                                    AutoReleaseCF<KeyStoreKey>& private_key) {
  // The holders belong to the caller and may be partly filled on failure: after kLabel or
  // kPrivateKey the certificate is already set.
  if (findUserCertificate(keychain, serial, serial_length, issuer_name,
                          certificate.GetRefAddress()) != 0) {
    return KeyLookupStep::kCertificate;
  }
  std::array<char, kKeyLabelBufferBytes> label{};
  if (createPublicKeyLabel(certificate.Get(), label.data(), static_cast<int>(label.size())) != 0) {
    return KeyLookupStep::kLabel;
  }
  if (findPrivateKeyByLable(keychain, label.data(), private_key.GetRefAddress()) != 0) {
    return KeyLookupStep::kPrivateKey;
  }
  return KeyLookupStep::kFound;
}

}  // namespace

int userSignature(SecKeychainRef keychain, const char* issuer_name, const unsigned char* serial,
                  int serial_length, const unsigned char* data, int data_length,
                  unsigned char* output, int capacity, int* output_length) {
  AutoReleaseCF<KeyStoreCertificate> certificate;
  AutoReleaseCF<KeyStoreKey> private_key;
  switch (findCertificateAndKey(keychain, serial, serial_length, issuer_name, certificate,
                                private_key)) {
    case KeyLookupStep::kCertificate:
      return -1;
    case KeyLookupStep::kLabel:
      return -2;
    case KeyLookupStep::kPrivateKey:
      return -3;
    case KeyLookupStep::kFound:
      break;
  }
  // serial_length is known not to be negative here, because findUserCertificate has refused such a
  // value. The check keeps the room passed to signData from going below zero.
  if (output == nullptr || output_length == nullptr || capacity < serial_length) return -4;
  // A local count, so *output_length is left untouched when signing fails.
  int signature_length = 0;
  // The signature goes directly behind the space kept for the serial. With an 8-byte serial and a
  // 1024-bit key, the 128 signature bytes start at offset 8 and the total is 136.
  if (signData(keychain, private_key.Get(), data, data_length, output + serial_length,
               capacity - serial_length, &signature_length) != 0) {
    return -4;
  }
  if (serial_length != 0) std::memcpy(output, serial, static_cast<std::size_t>(serial_length));
  *output_length = serial_length + signature_length;
  return 0;
}

int destroyUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                           const char* issuer_name) {
  AutoReleaseCF<KeyStoreCertificate> certificate;
  AutoReleaseCF<KeyStoreKey> private_key;
  // Both objects are found before anything is deleted, because the key's label is computed from
  // the certificate. A return of -1, -3 or -4 thus means that no deletion was attempted.
  switch (findCertificateAndKey(keychain, serial, serial_length, issuer_name, certificate,
                                private_key)) {
    case KeyLookupStep::kCertificate:
      return -1;
    case KeyLookupStep::kLabel:
      return -3;
    case KeyLookupStep::kPrivateKey:
      return -4;
    case KeyLookupStep::kFound:
      break;
  }
  // The store's answers are not examined: both items were found just now.
  (void)certificate->Delete();
  (void)private_key->Delete();
  return 0;
}

int testUserCertificate(SecKeychainRef keychain, const unsigned char* serial, int serial_length,
                        const char* issuer_name) {
  // The certificate found is released on return and just the code is passed on. The full lookup
  // runs, private-key test included, so this query can also lead to a password prompt.
  AutoReleaseCF<KeyStoreCertificate> certificate;
  return findUserCertificate(keychain, serial, serial_length, issuer_name,
                             certificate.GetRefAddress());
}
