// The lookup rules against an in-memory store: the faults that a real store
// rarely shows, and the empty keychain reference. The same functions run
// against NSS in tests/keychain.
#include "certificate/keychain/user_certificates.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/fake_key_store.h"
#include "certificate/keychain/key_pairs.h"

namespace {

using ardo::keychain::KeyStoreKey;
using ardo::keychain::KeyStoreStatus;
using ardo::keychain::testing::Bytes;
using ardo::keychain::testing::BytesOf;
using ardo::keychain::testing::FakeCertificate;
using ardo::keychain::testing::FakeCertificateContents;
using ardo::keychain::testing::FakeKeyStore;

constexpr const char* kIssuer = "Ardo Root";
// The number 42 (0x2A) with its low byte first, padded with zeros to eight bytes. InstalledSpec
// stores the serial as the single byte 0x2A, and the lookups below still find it, so the trailing
// zeros must not count as a difference.
constexpr std::array<unsigned char, 8> kSerial42 = {0x2A, 0, 0, 0, 0, 0, 0, 0};

// Labels of the store's private keys in order; "" stands for a label that
// cannot be read.
std::vector<std::optional<Bytes>> Keys(std::initializer_list<Bytes> labels) {
  // Order is kept because the searches walk the keys in order. An unreadable label before or after
  // the wanted one gives different results.
  std::vector<std::optional<Bytes>> keys;
  for (const Bytes& label : labels) {
    if (label.empty()) {
      // An empty vector becomes nullopt, so this helper cannot describe a key whose label is
      // readable but has no bytes.
      keys.emplace_back(std::nullopt);
    } else {
      keys.emplace_back(label);
    }
  }
  return keys;
}

// The stored form of a label includes its terminating zero, hence size() + 1: a label of 28
// characters becomes 29 bytes.
Bytes LabelBytes(const std::string& label) {
  return Bytes(label.c_str(), label.c_str() + label.size() + 1);
}

// Builds a certificate that a lookup by kIssuer and kSerial42 matches. Only the public key varies,
// and with it the label of the private key that belongs to the certificate.
FakeCertificateContents InstalledSpec(const Bytes& public_key) {
  FakeCertificateContents contents;
  contents.der = {0x30, 0x01, static_cast<unsigned char>(public_key.empty() ? 0 : public_key[0])};
  contents.issuer = {{CSSMOID_CommonName, BytesOf(kIssuer)}};
  contents.subject = {{CSSMOID_CommonName, BytesOf("Erika")}};
  contents.serial = {0x2A};
  contents.public_key = public_key;
  return contents;
}

// Derives the label with createPublicKeyLabel itself, so that a private key stored under it pairs
// with the certificate just as the lookups expect. The check is EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string LabelOf(const FakeCertificateContents& contents) {
  FakeCertificate certificate(contents, false);
  char label[kKeyLabelBufferBytes] = {};
  EXPECT_EQ(createPublicKeyLabel(&certificate, label, sizeof label), 0);
  return label;
}

TEST(FindPrivateKeyByLableTest, AnUnreadableLabelEndsTheSearch) {
  const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZa=";
  FakeKeyStore store;
  // The unreadable label stands before the match. The search must stop there with -2 and leave the
  // reference empty, not skip ahead to the key that would fit.
  store.private_key_labels = Keys({Bytes{}, LabelBytes(label)});
  AutoReleaseCF<KeyStoreKey> key;
  EXPECT_EQ(findPrivateKeyByLable(&store, label.c_str(), key.GetRefAddress()), -2);
  EXPECT_FALSE(key);

  // Now the unreadable label comes last. A readable label that differs is passed over, the second
  // key matches, and the third is never a reason to fail.
  store.private_key_labels = Keys({BytesOf("short"), LabelBytes(label), Bytes{}});
  EXPECT_EQ(findPrivateKeyByLable(&store, label.c_str(), key.GetRefAddress()), 0);
  EXPECT_TRUE(key);
  // Matching needs the label's characters at the start, not the stored zero.
  store.private_key_labels = Keys({BytesOf(label.substr(0, 27)), BytesOf(label + "tail")});
  // The first stored label lacks the last of the 28 characters and is no match. The second has all
  // 28, then "tail" and no zero, and is accepted.
  EXPECT_EQ(findPrivateKeyByLable(&store, label.c_str(), key.GetRefAddress()), 0);
  // With the 27-character label alone the search runs to its end. That is -3, no such key, as
  // opposed to -2 for a label that could not be read.
  store.private_key_labels = Keys({BytesOf(label.substr(0, 27))});
  EXPECT_EQ(findPrivateKeyByLable(&store, label.c_str(), key.GetRefAddress()), -3);
}

TEST(UserCertificatesTest, AnUnreadableKeyLabelHidesEveryCertificate) {
  FakeKeyStore store;
  // The 140 equal bytes are no real RSA key. They serve here because the label is a digest of the
  // bytes, whatever they contain.
  const FakeCertificateContents contents = InstalledSpec(Bytes(140, 0x11));
  store.certificates = {contents};
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  EXPECT_EQ(testUserCertificate(&store, kSerial42.data(), 8, kIssuer), 0);
  // The matching key is still in the store, but behind an unreadable one. The label search ends
  // before reaching it, so the certificate counts as unusable although nothing about it changed.
  store.private_key_labels = Keys({Bytes{}, LabelBytes(LabelOf(contents))});
  EXPECT_EQ(testUserCertificate(&store, kSerial42.data(), 8, kIssuer), -2);
}

TEST(UserCertificatesTest, DestroyDeletesNothingWhenTheKeyIsGoneBeforeItsLookup) {
  FakeKeyStore store;
  const FakeCertificateContents contents = InstalledSpec(Bytes(140, 0x11));
  store.certificates = {contents};
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  // The certificate search sees the key; the key's own lookup no longer does.
  store.private_key_listings_left = 1;
  // The key must be looked up before either item is deleted. If the certificate went first, a
  // failed key lookup would leave half of the pair behind, and the deletion count below would be 1
  // instead of 0.
  EXPECT_EQ(destroyUserCertificate(&store, kSerial42.data(), 8, kIssuer), -4);
  EXPECT_EQ(*store.deletions, 0) << "the certificate went without its key";

  // With the labels and the listing limit restored, the same arguments succeed, which ties the -4
  // above to the vanished key and not to the certificate.
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  store.private_key_listings_left.reset();
  EXPECT_EQ(destroyUserCertificate(&store, kSerial42.data(), 8, kIssuer), 0);
  EXPECT_EQ(*store.deletions, 2) << "the certificate and its key";
}

TEST(UserCertificatesTest, FailingSearchesAndEmptyReferencesGiveTheFirstCode) {
  FakeKeyStore store;
  const FakeCertificateContents contents = InstalledSpec(Bytes(140, 0x11));
  store.certificates = {contents};
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  std::array<unsigned char, 8> serial{};
  std::array<unsigned char, 136> output{};
  int output_length = 0;

  // A locked store whose prompt was declined lists no private keys: every
  // certificate then lacks its key.
  store.search_status = KeyStoreStatus::kDeclined;
  AutoReleaseCF<KeyStoreKey> key;
  // A store that refuses the listing gives -1, not the -3 of a search that ran and found nothing.
  EXPECT_EQ(findPrivateKeyByLable(&store, "x", key.GetRefAddress()), -1);
  EXPECT_EQ(testUserCertificate(&store, kSerial42.data(), 8, kIssuer), -1);

  // From here on each call gets a null reference. For the key search and testUserCertificate the
  // result is the same -1 as for the declined store, so a caller cannot tell the two cases apart
  // by the code.
  const SecKeychainRef none = nullptr;
  EXPECT_EQ(importCARootCertificate(none, "-----BEGIN CERTIFICATE-----\n"), -1);
  EXPECT_EQ(importUserCertificate(none, "no certificate"), -1);
  EXPECT_EQ(findPrivateKeyByLable(none, "x", key.GetRefAddress()), -1);
  AutoReleaseCF<ardo::keychain::KeyStoreCertificate> certificate;
  EXPECT_EQ(findUserCertificate(none, kSerial42.data(), 8, kIssuer, certificate.GetRefAddress()),
            -1);
  // This overload works the other way round: it takes an attribute and its text and writes the
  // serial number into the caller's buffer.
  EXPECT_EQ(findUserCertificate(none, &CSSMOID_CommonName, kIssuer, kIssuer, serial.data(), 8), -1);
  EXPECT_EQ(userSignature(none, kIssuer, kSerial42.data(), 8, output.data(), 4, output.data(), 136,
                          &output_length),
            -1);
  EXPECT_EQ(destroyUserCertificate(none, kSerial42.data(), 8, kIssuer), -1);
  EXPECT_EQ(testUserCertificate(none, kSerial42.data(), 8, kIssuer), -1);
  // Plain pointers are enough here, as the refused call is expected to hand back no reference that
  // would need releasing.
  SecKeyRef public_key = nullptr;
  SecKeyRef private_key = nullptr;
  EXPECT_EQ(generateSecKeyPair(none, &public_key, &private_key), -1);
  CSSM_KEY exported{};
  EXPECT_EQ(exportRowKay(none, nullptr, &exported), -1);
  int signature_length = 0;
  EXPECT_EQ(signData(none, nullptr, output.data(), 4, output.data(), 128, &signature_length), -1);
  // setKeyLabe takes no keychain, so the empty reference it has to refuse is the key itself.
  EXPECT_EQ(setKeyLabe(nullptr, "label"), -1);
}

TEST(UserCertificatesTest, NullArgumentsAreRefusedWithoutACrash) {
  FakeKeyStore store;
  const FakeCertificateContents contents = InstalledSpec(Bytes(140, 0x11));
  store.certificates = {contents};
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  AutoReleaseCF<ardo::keychain::KeyStoreCertificate> certificate;
  // A missing serial, a negative length and a missing issuer share the code -2, while a missing
  // place for the result gives -1.
  EXPECT_EQ(findUserCertificate(&store, nullptr, 8, kIssuer, certificate.GetRefAddress()), -2);
  EXPECT_EQ(findUserCertificate(&store, kSerial42.data(), -1, kIssuer, certificate.GetRefAddress()),
            -2);
  EXPECT_EQ(findUserCertificate(&store, kSerial42.data(), 8, nullptr, certificate.GetRefAddress()),
            -2);
  EXPECT_EQ(findUserCertificate(&store, kSerial42.data(), 8, kIssuer, nullptr), -1);
  std::array<unsigned char, 8> serial{};
  EXPECT_EQ(findUserCertificate(&store, &CSSMOID_CommonName, nullptr, kIssuer, serial.data(), 8),
            -2);
  // In the serial-returning overload a null attribute or text is again -2, but a null output
  // buffer is -3, so the codes of the two overloads must not be mixed up.
  EXPECT_EQ(findUserCertificate(&store, nullptr, kIssuer, kIssuer, serial.data(), 8), -2);
  EXPECT_EQ(findUserCertificate(&store, &CSSMOID_CommonName, kIssuer, kIssuer, nullptr, 8), -3);
  // The same call with nothing missing succeeds, although the subject is "Erika" and only the
  // issuer is "Ardo Root". The one-byte serial comes back padded with zeros to the full eight
  // bytes.
  EXPECT_EQ(findUserCertificate(&store, &CSSMOID_CommonName, kIssuer, kIssuer, serial.data(), 8),
            0);
  EXPECT_EQ(serial, kSerial42);
  int output_length = 0;
  // Issuer and serial are valid and the key is installed, so the null input and output buffers are
  // what this call is refused for.
  EXPECT_EQ(
      userSignature(&store, kIssuer, kSerial42.data(), 8, nullptr, 0, nullptr, 136, &output_length),
      -4);
}

TEST(UserCertificatesTest, ARefusedDeletionIsReported) {
  FakeKeyStore store;
  const FakeCertificateContents contents = InstalledSpec(Bytes(140, 0x11));
  store.certificates = {contents};
  store.private_key_labels = Keys({LabelBytes(LabelOf(contents))});
  // The certificate refused: nothing was deleted, nothing is put back.
  store.certificate_delete_status = KeyStoreStatus::kFailed;
  // The certificate is deleted first. When that is refused the key has not been touched, so there
  // is nothing to restore and add_calls stays 0.
  EXPECT_EQ(destroyUserCertificate(&store, kSerial42.data(), 8, kIssuer), -5);
  EXPECT_EQ(store.add_calls, 0);
  // The key refused after the certificate went: the certificate is put back.
  store.certificate_delete_status = KeyStoreStatus::kOk;
  store.private_key_delete_status = KeyStoreStatus::kFailed;
  // The code is -5 again, so only add_calls shows which of the two deletions failed and that the
  // certificate was restored.
  EXPECT_EQ(destroyUserCertificate(&store, kSerial42.data(), 8, kIssuer), -5);
  EXPECT_EQ(store.add_calls, 1);
  store.private_key_delete_status = KeyStoreStatus::kOk;
  // Success here proves that the restored certificate and the kept key still form a pair. The
  // count stays at 1 because a complete deletion adds nothing.
  EXPECT_EQ(destroyUserCertificate(&store, kSerial42.data(), 8, kIssuer), 0);
  EXPECT_EQ(store.add_calls, 1);
}

TEST(CreatePublicKeyLabelTest, IsTheBase64OfTheSha1OfTheKeyData) {
  // SHA-1("abc") = A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D.
  const unsigned char abc[] = {'a', 'b', 'c'};
  CSSM_KEY record{};
  // The length comes first, then the data pointer. The digest covers exactly these three bytes.
  record.KeyData = {3, abc};
  std::array<char, kKeyLabelBufferBytes> label{};
  // A SHA-1 digest of 20 bytes gives 28 Base64 characters, and the terminating zero makes 29, the
  // smallest capacity that works.
  ASSERT_EQ(createPublicKeyLabel(&record, label.data(), 29), 0);
  EXPECT_STREQ(label.data(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  // 28 is one byte short. The negative values would pass as huge sizes if the capacity were
  // converted to unsigned before being checked.
  for (const int capacity : {28, 0, -1, INT_MIN}) {
    EXPECT_EQ(createPublicKeyLabel(&record, label.data(), capacity), -2) << capacity;
  }
  // The cast selects the CSSM_KEY overload, since a bare nullptr would fit the certificate
  // overload as well.
  EXPECT_EQ(createPublicKeyLabel(static_cast<const CSSM_KEY*>(nullptr), label.data(), 41), -1);

  FakeCertificateContents without_key = InstalledSpec({});
  FakeCertificate certificate(without_key, false);
  EXPECT_EQ(createPublicKeyLabel(&certificate, label.data(), 41), -1);
  FakeCertificate with_key(InstalledSpec(Bytes(abc, abc + 3)), false);
  // A short buffer is -3 for a certificate but -2 for a key record, because the two overloads
  // number their failures differently.
  EXPECT_EQ(createPublicKeyLabel(&with_key, label.data(), 28), -3);
  // The same key bytes give the same label through a certificate as through a key record. Pairing
  // a certificate with its private key rests on this.
  EXPECT_EQ(createPublicKeyLabel(&with_key, label.data(), 41), 0);
  EXPECT_STREQ(label.data(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

}  // namespace
