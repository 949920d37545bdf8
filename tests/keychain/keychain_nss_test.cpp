// The keychain functions on the NSS key store, end to end: certificates
// issued by an OpenSSL certification authority for key pairs made in the
// store, signatures checked by OpenSSL, the store's contents checked with
// NSS's certutil, crashes and two processes at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "certificate/keychain/auto_release.h"
#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/key_pairs.h"
#include "certificate/keychain/scripted_password_prompt.h"
#include "certificate/keychain/user_certificates.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/keychain_flow.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

// Handed to posix_spawn so that the workers run with this process's environment.
extern char** environ;

namespace ardo::testing {
namespace {

using keychain::ItemAttribute;
using keychain::ItemClass;
using keychain::KeyStore;
using keychain::KeyStoreCertificate;
using keychain::KeyStoreKey;

constexpr const char* kPassword = "test password";
constexpr int kBmpString = 30;  // V_ASN1_BMPSTRING

class KeychainNssTest : public ::testing::Test {
 protected:
  // The services are set for the whole process, so they are installed once before the suite's
  // tests and taken away after the last.
  static void SetUpTestSuite() { keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices()); }
  static void TearDownTestSuite() { keychain::SetKeyStoreServices(nullptr); }

  void SetUp() override {
    auto created = keychain::CreateKeyStore(StorePath(), prompt);
    ASSERT_TRUE(created.ok());
    store = std::move(created.value);
  }

  std::string StorePath() const { return home.path() + "/Library/Keychains/Pelmar.Keychain"; }

  // A labelled key pair in the store and its certificate from the root.
  std::string InstalledCertificate(Bytes serial,
                                   std::vector<NameEntry> subject = {{"CN", "Erika"}}) {
    // The pair must exist first, because the certificate is issued for its exported public key.
    // The root is imported on each call, which is harmless: a repeated import succeeds and keeps
    // one copy.
    const LabelledKeyPair pair = MakeLabelledKeyPair(store.get());
    std::string pem = root_ca.IssuePem({pair.raw_public_key, std::move(serial), subject});
    // These are EXPECT checks because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(importCARootCertificate(store.get(), root_text.c_str()), 0);
    EXPECT_EQ(importUserCertificate(store.get(), pem.c_str()), 0);
    return pem;
  }

  // Gives 0 when the store has a certificate with this serial number from the development root
  // together with its private key, and -2 when the lookup finds none.
  int Test(std::uint64_t serial) {
    const auto bytes = SerialBytes(serial);
    return testUserCertificate(store.get(), bytes.data(), 8, kRootCommonName);
  }

  // The field form as FindCert calls it: an 8-byte serial buffer.
  std::pair<int, std::array<unsigned char, 8>> FindBy(const CSSM_OID& type, const char* value,
                                                      const char* issuer = kRootCommonName) {
    std::array<unsigned char, 8> serial{};
    const int result = findUserCertificate(store.get(), &type, value, issuer, serial.data(), 8);
    // Result and serial number travel as a pair, so a test can compare both at once.
    return {result, serial};
  }

  std::size_t Count(ItemClass item_class) { return store->CopyItems(item_class).value.size(); }

  // certutil reads the password from the file named by -f, so it is written there first. Error
  // output is joined to the listing, so a failed assertion that prints the text also shows why
  // certutil failed.
  std::string Certutil(const std::string& arguments) {
    const std::string password_file = home.path() + "/password";
    std::ofstream(password_file) << kPassword;
    return RunCommand("certutil " + arguments + " -f " + password_file + " -d sql:" + StorePath() +
                      " 2>&1");
  }

  // Members are destroyed in reverse order, so the store declared further down goes before the
  // directory that holds its files. Keep home above store.
  TemporaryDirectory home;
  std::shared_ptr<keychain::ScriptedPasswordPrompt> prompt =
      std::make_shared<keychain::ScriptedPasswordPrompt>(kPassword);
  std::unique_ptr<KeyStore> store;
  TestCa root_ca = TestCa::DevelopmentRoot();
  std::string root_text = BuiltInRootText();
};

TEST_F(KeychainNssTest, KeyPairsExportLabelAndSignAsTheRequestNeeds) {
  AutoReleaseCF<KeyStoreKey> public_key;
  AutoReleaseCF<KeyStoreKey> private_key;
  ASSERT_EQ(
      generateSecKeyPair(store.get(), public_key.GetRefAddress(), private_key.GetRefAddress()), 0);
  const CSSM_KEY* record = nullptr;
  ASSERT_EQ(SecKeyGetCSSMKey(public_key.Get(), &record), 0);
  CSSM_KEY exported{};
  ASSERT_EQ(exportRowKay(store.get(), record, &exported), 0);
  // The DER form of a 1024-bit key: 3 bytes of sequence header, 132 for the modulus with its
  // leading zero, and 5 for a three-byte exponent.
  ASSERT_EQ(exported.KeyData.Length, 140u);
  const Bytes raw(exported.KeyData.Data, exported.KeyData.Data + 140);
  const CSSM_KEY* private_record = nullptr;
  ASSERT_EQ(SecKeyGetCSSMKey(private_key.Get(), &private_record), 0);
  CSSM_KEY not_exported{};
  // Only public keys can be exported; the private key is refused.
  EXPECT_EQ(exportRowKay(store.get(), private_record, &not_exported), -2);

  char label[kKeyLabelBufferBytes] = {};
  // The label is 28 characters plus a terminating zero, so 28 bytes of room are one too few and 29
  // are just enough.
  EXPECT_EQ(createPublicKeyLabel(&exported, label, 28), -2);
  ASSERT_EQ(createPublicKeyLabel(&exported, label, 29), 0);
  const std::string label_text = label;
  ASSERT_EQ(label_text.size(), 28u);
  EXPECT_EQ(label_text.back(), '=');
  ASSERT_EQ(setKeyLabe(public_key.Get(), label), 0);
  ASSERT_EQ(setKeyLabe(private_key.Get(), label), 0);
  // The stored attribute includes the terminating zero, hence 29 bytes and not 28.
  const Bytes stored_label(label, label + 29);
  EXPECT_EQ(public_key->CopyAttribute(ItemAttribute::kLabel).value, stored_label);
  EXPECT_EQ(private_key->CopyAttribute(ItemAttribute::kLabel).value, stored_label);

  // The certificate for this key gives the same label.
  const std::string pem = root_ca.IssuePem({raw, {0x2A}, {{"CN", "Erika"}}});
  AutoReleaseCF<KeyStoreCertificate> certificate;
  ASSERT_EQ(createSecCertificate(pem.c_str(), certificate.GetRefAddress()), 0);
  char certificate_label[kKeyLabelBufferBytes] = {};
  ASSERT_EQ(createPublicKeyLabel(certificate.Get(), certificate_label, sizeof certificate_label),
            0);
  EXPECT_EQ(label_text, certificate_label);

  const Bytes message = {'t', 'r', 'a', 'n', 's', 'f', 'e', 'r'};
  std::array<unsigned char, 128> signature{};
  std::array<unsigned char, 128> again{};
  int length = 0;
  ASSERT_EQ(
      signData(store.get(), private_key.Get(), message.data(), 8, signature.data(), 128, &length),
      0);
  EXPECT_EQ(length, 128);
  EXPECT_TRUE(VerifySha1RsaSignature(raw, message, signature));
  ASSERT_EQ(signData(store.get(), private_key.Get(), message.data(), 8, again.data(), 128, &length),
            0);
  // RSA signatures with PKCS #1 v1.5 padding hold nothing random, so the same key and message give
  // the same bytes. The lookup comparison further down relies on this to tell keys apart.
  EXPECT_EQ(again, signature);
  // Each refusal has its own code: -8 for a buffer one byte short of the 128-byte signature, -3
  // for a public key, -2 for no key at all.
  EXPECT_EQ(signData(store.get(), private_key.Get(), message.data(), 8, again.data(), 127, &length),
            -8);
  EXPECT_EQ(signData(store.get(), public_key.Get(), message.data(), 8, again.data(), 128, &length),
            -3);
  EXPECT_EQ(signData(store.get(), nullptr, message.data(), 8, again.data(), 128, &length), -2);

  // certutil -K lists the private keys by name, so the label is visible to NSS's own tool as well.
  EXPECT_NE(Certutil("-K").find(label_text), std::string::npos);
}

TEST_F(KeychainNssTest, InstallFindSignAndDeleteAUserCertificate) {
  const std::string pem =
      InstalledCertificate({0x2A}, {{"C", "DE", 19}, {"CN", "Erika"}, {"SN", "Mustermann"}});
  EXPECT_EQ(verifyCertAndPublicKey(store.get(), pem.c_str(), nullptr, 0), 0);
  // Installing again succeeds and keeps one copy of each.
  EXPECT_EQ(importCARootCertificate(store.get(), root_text.c_str()), 0);
  EXPECT_EQ(importUserCertificate(store.get(), pem.c_str()), 0);
  // The root and the user certificate, one copy of each after two imports.
  EXPECT_EQ(Count(ItemClass::kCertificate), 2u);
  const std::string listed = Certutil("-L");
  EXPECT_NE(listed.find("Ardo Development Root CA #"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Erika #"), std::string::npos) << listed;

  EXPECT_EQ(Test(0x2A), 0);
  // Read least significant byte first this is 0x012A. It shares its first byte with 0x2A and must
  // still not match.
  const std::array<unsigned char, 8> other = {0x2A, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(testUserCertificate(store.get(), other.data(), 8, kRootCommonName), -2);
  const std::array<unsigned char, 1> short_serial = {0x2A};
  // A shorter serial is compared as a number, with its missing high bytes taken as zero.
  EXPECT_EQ(testUserCertificate(store.get(), short_serial.data(), 1, kRootCommonName), 0);
  EXPECT_EQ(Test(0x2A), 0);
  const auto bytes = SerialBytes(0x2A);
  // The issuer's common name is compared with regard to case.
  EXPECT_EQ(testUserCertificate(store.get(), bytes.data(), 8, "ardo development root ca"), -2);

  // Attributes are read from the issuer's name first.
  EXPECT_EQ(FindBy(CSSMOID_CommonName, kRootCommonName), std::make_pair(0, SerialBytes(0x2A)));
  // The issuer has a common name, so the subject's "Erika" is never reached. The surname occurs
  // only in the subject, and that is why it is found there.
  EXPECT_EQ(FindBy(CSSMOID_CommonName, "Erika").first, -2);
  EXPECT_EQ(FindBy(CSSMOID_OrganizationName, "Ardo Development").first, 0);
  EXPECT_EQ(FindBy(CSSMOID_Surname, "Mustermann"), std::make_pair(0, SerialBytes(0x2A)));
  EXPECT_EQ(FindBy(CSSMOID_Surname, "mustermann").first, -2);
  EXPECT_EQ(FindBy(CSSMOID_Surname, "Mustermann", "Someone Else").first, -2);

  const Bytes message = {'p', 'a', 'y'};
  // Room for the 8 serial bytes that userSignature writes first and the 128-byte signature after
  // them. One byte less, as tried below, gives -4.
  std::array<unsigned char, 136> output{};
  int output_length = 0;
  ASSERT_EQ(userSignature(store.get(), kRootCommonName, bytes.data(), 8, message.data(), 3,
                          output.data(), 136, &output_length),
            0);
  EXPECT_EQ(output_length, 136);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), output.begin()));
  AutoReleaseCF<KeyStoreCertificate> certificate;
  ASSERT_EQ(createSecCertificate(pem.c_str(), certificate.GetRefAddress()), 0);
  AutoReleaseCF<KeyStoreKey> certificate_key;
  *certificate_key.GetRefAddress() = certificate->CopyPublicKey().release();
  const CSSM_DATA raw = certificate_key->KeyRecord()->KeyData;
  // The signature is checked against the key inside the certificate, which proves that the private
  // key chosen for signing is the matching one.
  EXPECT_TRUE(
      VerifySha1RsaSignature({raw.Data, raw.Length}, message, std::span(output).subspan(8)));
  EXPECT_EQ(userSignature(store.get(), kRootCommonName, bytes.data(), 8, message.data(), 3,
                          output.data(), 135, &output_length),
            -4);

  // Deleting takes the certificate and its private key. The public key and the root stay, as the
  // counts below show, and a second delete finds nothing and gives -1.
  ASSERT_EQ(destroyUserCertificate(store.get(), bytes.data(), 8, kRootCommonName), 0);
  EXPECT_EQ(Test(0x2A), -2);
  EXPECT_EQ(destroyUserCertificate(store.get(), bytes.data(), 8, kRootCommonName), -1);
  EXPECT_EQ(Count(ItemClass::kCertificate), 1u);
  EXPECT_EQ(Count(ItemClass::kPrivateKey), 0u);
  EXPECT_EQ(Count(ItemClass::kPublicKey), 1u);
  EXPECT_EQ(Certutil("-L").find("Erika #"), std::string::npos);
}

TEST_F(KeychainNssTest, ForeignIssuersAndCertificatesWithoutTheirKeyAreInvisible) {
  const auto foreign = TestCa::Generate({{"CN", "Another Root"}});
  const LabelledKeyPair pair = MakeLabelledKeyPair(store.get());
  const std::string foreign_pem =
      foreign.IssuePem({pair.raw_public_key, {0x07}, {{"CN", "Erika"}}});
  // Importing asks neither for a known issuer nor for a matching key, so it succeeds; the lookups
  // are what leave such certificates out.
  EXPECT_EQ(importUserCertificate(store.get(), foreign_pem.c_str()), 0);
  EXPECT_EQ(Test(7), -2);
  const std::string keyless = root_ca.IssuePem({GenerateRsaPublicKey(), {0x08}, {{"CN", "Erika"}}});
  EXPECT_EQ(importUserCertificate(store.get(), keyless.c_str()), 0);
  // The foreign certificate and the keyless one. No root was imported in this test.
  EXPECT_EQ(Count(ItemClass::kCertificate), 2u);
  EXPECT_EQ(Test(8), -2);
  const auto bytes = SerialBytes(8);
  // Without its private key the certificate can be neither deleted nor used for signing through
  // these functions, and the final count shows that it is still there.
  EXPECT_EQ(destroyUserCertificate(store.get(), bytes.data(), 8, kRootCommonName), -1);
  std::array<unsigned char, 136> output{};
  int output_length = 0;
  EXPECT_EQ(userSignature(store.get(), kRootCommonName, bytes.data(), 8, bytes.data(), 8,
                          output.data(), 136, &output_length),
            -1);
  EXPECT_EQ(FindBy(CSSMOID_CommonName, kRootCommonName).first, -2);
  EXPECT_EQ(Count(ItemClass::kCertificate), 2u);
}

TEST_F(KeychainNssTest, OnlyTheRootsSignatureMakesItTheIssuer) {
  const LabelledKeyPair pair = MakeLabelledKeyPair(store.get());
  // The root signs with any of the usual digests; the check needs no store.
  for (const char* digest : {"SHA256", "SHA1", "SHA512"}) {
    const std::string pem =
        root_ca.IssuePem({pair.raw_public_key, {0x09}, {{"CN", "Erika"}}, digest});
    EXPECT_EQ(verifyIssuerSignature(store.get(), pem.c_str(), root_text.c_str()), 0) << digest;
    EXPECT_EQ(verifyIssuerSignature(nullptr, pem.c_str(), root_text.c_str()), 0) << digest;
  }
  EXPECT_EQ(verifyIssuerSignature(store.get(), root_text.c_str(), root_text.c_str()), 0)
      << "the root signed itself";

  // The root's very name, another key: the issuer is named, not proven.
  const TestCa impostor = TestCa::Impersonating(root_ca);
  // The forged certificate names the development root as issuer but carries a signature made with
  // the impostor's key, so a check by name alone would accept it.
  const std::string forged = impostor.IssuePem({pair.raw_public_key, {0x0A}, {{"CN", "Erika"}}});
  AutoReleaseCF<KeyStoreCertificate> parsed;
  ASSERT_EQ(createSecCertificate(forged.c_str(), parsed.GetRefAddress()), 0);
  std::array<unsigned char, 128> name{};
  // Goes in as the room in name and comes back as the length of the value, which the next
  // comparison uses.
  int length = 127;
  ASSERT_EQ(getCertificateProperity(parsed.Get(), &CSSMOID_CommonName, name.data(), &length), 0);
  EXPECT_EQ(std::string(name.begin(), name.begin() + length), kRootCommonName);
  EXPECT_EQ(verifyIssuerSignature(store.get(), forged.c_str(), root_text.c_str()), -3);
  EXPECT_EQ(verifyIssuerSignature(store.get(), forged.c_str(), impostor.CertificatePem().c_str()),
            0)
      << "it is signed, only by another key";
  for (const char* digest : {"SHA256", "SHA1"}) {
    const std::string other = TestCa::Generate({{"CN", "Another Root"}})
                                  .IssuePem({pair.raw_public_key, {0x0B}, {}, digest});
    EXPECT_EQ(verifyIssuerSignature(store.get(), other.c_str(), root_text.c_str()), -3) << digest;
  }
  // The root's own certificate is not signed by a foreign key either.
  const std::string foreign_root = TestCa::Generate({{"CN", "Another Root"}}).CertificatePem();
  EXPECT_EQ(verifyIssuerSignature(store.get(), root_text.c_str(), foreign_root.c_str()), -3);
  // One letter of the subject changed after signing: Erika becomes Erikb.
  Bytes tampered = root_ca.IssueDer({pair.raw_public_key, {0x0C}, {{"CN", "Erika"}}});
  const std::string_view erika = "Erika";
  const auto at = std::search(tampered.begin(), tampered.end(), erika.begin(), erika.end());
  ASSERT_NE(at, tampered.end());
  // The replacement has the same length, so the DER still parses and only the signature is wrong.
  // That is why the answer is -3 and not the -1 of an unreadable certificate.
  at[4] = 'b';
  EXPECT_EQ(verifyIssuerSignature(store.get(), PemOf(tampered).c_str(), root_text.c_str()), -3);

  // -1 stands for an unreadable certificate and -2 for an unreadable issuer. The certificate is
  // judged first, so two null texts give -1.
  EXPECT_EQ(verifyIssuerSignature(store.get(), "no certificate", root_text.c_str()), -1);
  EXPECT_EQ(verifyIssuerSignature(store.get(), forged.c_str(), "no certificate"), -2);
  EXPECT_EQ(verifyIssuerSignature(store.get(), nullptr, nullptr), -1);
  EXPECT_EQ(Count(ItemClass::kCertificate), 0u) << "checking stores nothing";

  // Certificates listed from the store check the same way as parsed ones.
  InstalledCertificate({0x0D});
  // The forged certificate has serial number 0x0A and the installed one 0x0D. Two different
  // certificates with one issuer name and serial number could not both be stored.
  ASSERT_EQ(importUserCertificate(store.get(), forged.c_str()), 0);
  AutoReleaseCF<KeyStoreCertificate> root;
  ASSERT_EQ(createSecCertificate(root_text.c_str(), root.GetRefAddress()), 0);
  auto listed = store->CopyItems(ItemClass::kCertificate);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 3u);
  // The answers go into a multiset because the test does not depend on the listing order: the root
  // and the installed certificate pass, the forged one does not.
  std::multiset<keychain::KeyStoreStatus> answers;
  for (const auto& item : listed.value) {
    answers.insert(dynamic_cast<const KeyStoreCertificate&>(*item).VerifySignedBy(*root.Get()));
  }
  EXPECT_EQ(answers, (std::multiset{keychain::KeyStoreStatus::kOk, keychain::KeyStoreStatus::kOk,
                                    keychain::KeyStoreStatus::kNotAccepted}));
}

TEST_F(KeychainNssTest, SerialNumbersCompareAsUnsignedNumbers) {
  // 0x8001020304050607 is encoded in 9 bytes with a leading zero.
  InstalledCertificate({0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, {{"OU", "nine"}});
  // The extra zero byte only keeps the encoded integer positive. The lookup has to ignore it, or
  // numbers with the top bit set would never match their 8-byte form.
  EXPECT_EQ(Test(0x8001020304050607), 0);
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, "nine"),
            std::make_pair(0, SerialBytes(0x8001020304050607)));

  InstalledCertificate({0x01, 0x02, 0x03}, {{"OU", "three"}});
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, "three"),
            std::make_pair(0, std::array<unsigned char, 8>{0x03, 0x02, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Test(0x010203), 0);

  // Serial number zero equals the empty wanted serial: the output is then the
  // signature alone.
  InstalledCertificate({0x00}, {{"OU", "zero"}});
  const Bytes message = {'z', 'e', 'r', 'o'};
  std::array<unsigned char, 128> output{};
  int output_length = 0;
  // A null serial of length 0 is read as the number zero. No serial bytes precede the signature,
  // so 128 bytes of room are enough.
  EXPECT_EQ(userSignature(store.get(), kRootCommonName, nullptr, 0, message.data(), 4,
                          output.data(), 128, &output_length),
            0);
  EXPECT_EQ(output_length, 128);

  // Nine significant bytes cannot be named by the 8-byte numbers.
  InstalledCertificate({0x01, 0, 0, 0, 0, 0, 0, 0, 0x05}, {{"OU", "too long"}});
  // The number is refused with -3 and not shortened: cut to its low 8 bytes it would be 5, and the
  // next line checks that 5 finds nothing.
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, "too long").first, -3);
  EXPECT_EQ(Test(5), -2);
}

// A BMPString holds two bytes per character, high byte first, so "Sales" begins with 00 53.
// Compared up to the first zero byte it is empty: "Sales" does not match, and "" does.
TEST_F(KeychainNssTest, BmpStringValuesCompareOnlyUpToTheirFirstZeroByte) {
  InstalledCertificate({0x31}, {{"CN", "Erika"}, {"OU", BmpString("Sales"), kBmpString}});
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, "Sales").first, -2);
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, ""), std::make_pair(0, SerialBytes(0x31)));

  const auto bmp_root = TestCa::Generate({{"CN", BmpString(kRootCommonName), kBmpString}});
  const LabelledKeyPair pair = MakeLabelledKeyPair(store.get());
  const std::string pem = bmp_root.IssuePem({pair.raw_public_key, {0x32}, {{"CN", "Erika"}}});
  ASSERT_EQ(importUserCertificate(store.get(), pem.c_str()), 0);
  // The same holds for the issuer's common name, so this certificate is found under an empty
  // issuer and not under the real one.
  EXPECT_EQ(Test(0x32), -2);
  const auto bytes = SerialBytes(0x32);
  EXPECT_EQ(testUserCertificate(store.get(), bytes.data(), 8, ""), 0);
}

TEST_F(KeychainNssTest, TheFirstPassingCertificateInStoreOrderWins) {
  const std::string first = InstalledCertificate({0x41}, {{"OU", "shared"}});
  const std::string second = InstalledCertificate({0x42}, {{"OU", "shared"}});
  AutoReleaseCF<KeyStoreCertificate> a;
  AutoReleaseCF<KeyStoreCertificate> b;
  ASSERT_EQ(createSecCertificate(first.c_str(), a.GetRefAddress()), 0);
  ASSERT_EQ(createSecCertificate(second.c_str(), b.GetRefAddress()), 0);
  // The keys are new on each run, so the test works out which certificate comes first: the one
  // whose DER bytes are lower, whatever the order of import.
  const bool first_is_lower = std::ranges::lexicographical_compare(a->Der(), b->Der());
  const auto found = FindBy(CSSMOID_OrganizationalUnitName, "shared");
  ASSERT_EQ(found.first, 0);
  EXPECT_EQ(found.second, SerialBytes(first_is_lower ? 0x41 : 0x42));
  // The store is closed and opened again to show that the order comes from its content and not
  // from this session.
  store.reset();
  store = std::move(keychain::OpenKeyStore(StorePath(), prompt).value);
  ASSERT_TRUE(store);
  EXPECT_EQ(FindBy(CSSMOID_OrganizationalUnitName, "shared"), found);
}

TEST_F(KeychainNssTest, BadCertificateTextStoresNothing) {
  const std::string pem = root_ca.IssuePem({GenerateRsaPublicKey(), {0x51}, {{"CN", "Erika"}}});
  // The position just after the header line, where the base64 text begins. Changing a character
  // ten places on damages the DER near its start.
  const std::size_t body = pem.find('\n') + 1;
  std::string flipped = pem;
  flipped[body + 10] = flipped[body + 10] == 'A' ? 'B' : 'A';
  std::string garbage(1 << 20, '\0');
  // The remainder is 0 to 254, so the values run from 1 to 255. With no zero byte among them,
  // c_str() hands over the whole megabyte and not just a first piece.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(1 + i * 7 % 255);
  // The texts fail at different depths: no PEM at all, a missing end line, valid markers around a
  // megabyte of zero bytes, and small well-formed DER that is no certificate. Each must give the
  // same -1.
  const std::vector<std::string> texts = {
      "",
      "not a certificate",
      pem.substr(0, pem.size() / 2),
      "-----BEGIN CERTIFICATE-----\n" + std::string(1 << 20, 'A') + "\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n",  // INTEGER 1
      flipped,
      garbage,
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(verifyCertAndPublicKey(store.get(), text.c_str(), nullptr, 0), -1);
    EXPECT_EQ(importUserCertificate(store.get(), text.c_str()), -1);
    EXPECT_EQ(importCARootCertificate(store.get(), text.c_str()), -1);
  }
  EXPECT_EQ(Count(ItemClass::kCertificate), 0u);
}

TEST_F(KeychainNssTest, ACertificateReusingAnInstalledSerialNumberIsItsOwnCertificate) {
  // A second certificate with the issuer and serial number of an installed
  // one but another key parses as itself, whatever the store holds. NSS does
  // not store it beside the first: the import fails and nothing changes.
  InstalledCertificate({0x55}, {{"CN", "Erika"}});
  const LabelledKeyPair other = MakeLabelledKeyPair(store.get());
  const std::string reused = root_ca.IssuePem({other.raw_public_key, {0x55}, {{"CN", "Erika"}}});
  AutoReleaseCF<KeyStoreCertificate> parsed;
  ASSERT_EQ(createSecCertificate(reused.c_str(), parsed.GetRefAddress()), 0);
  char label[kKeyLabelBufferBytes] = {};
  ASSERT_EQ(createPublicKeyLabel(parsed.Get(), label, sizeof label), 0);
  EXPECT_EQ(label, other.label);
  EXPECT_EQ(verifyCertAndPublicKey(store.get(), reused.c_str(), nullptr, 0), 0);
  EXPECT_EQ(verifyIssuerSignature(store.get(), reused.c_str(), root_text.c_str()), 0);
  // -2 means that the text was readable but the store refused it, unlike the -1 for unreadable
  // text.
  EXPECT_EQ(importUserCertificate(store.get(), reused.c_str()), -2);
  // The root and the first certificate; the refused one left nothing behind.
  EXPECT_EQ(Count(ItemClass::kCertificate), 2u);
  EXPECT_EQ(Test(0x55), 0);
}

TEST_F(KeychainNssTest, AnUnlabelledKeyPairIsTolerated) {
  // A crash between creating a key pair and labelling it leaves this behind.
  AutoReleaseCF<KeyStoreKey> public_key;
  AutoReleaseCF<KeyStoreKey> private_key;
  // No label is set on these two keys, unlike the pair that InstalledCertificate makes next.
  ASSERT_EQ(
      generateSecKeyPair(store.get(), public_key.GetRefAddress(), private_key.GetRefAddress()), 0);
  InstalledCertificate({0x61});
  EXPECT_EQ(Test(0x61), 0);
  // Both private keys remain: the lookup passes over the unlabelled one and does not remove it.
  EXPECT_EQ(Count(ItemClass::kPrivateKey), 2u);
}

TEST_F(KeychainNssTest, ALockedStoreAsksOnceAndADeclinedPromptFails) {
  InstalledCertificate({0x71});
  store.reset();
  // The script answers the first prompt with a refusal and the second with the password.
  auto declining = std::make_shared<keychain::ScriptedPasswordPrompt>(
      std::vector<std::optional<std::string>>{std::nullopt, kPassword});
  store = std::move(keychain::OpenKeyStore(StorePath(), declining).value);
  ASSERT_TRUE(store);
  // The refusal makes this lookup fail as if nothing were there. The next one asks again and
  // unlocks the store, and the third needs no prompt, so two questions are asked in all. Opening
  // the store asks none.
  EXPECT_EQ(Test(0x71), -2);
  EXPECT_EQ(Test(0x71), 0);
  EXPECT_EQ(Test(0x71), 0);
  EXPECT_EQ(declining->asked().size(), 2u);
}

// Forwards everything to a store except the narrowed searches, so that every
// lookup made through it visits every item of a class, as a listing does.
class ListingOnlyStore final : public KeyStore {
 public:
  explicit ListingOnlyStore(KeyStore& store) : m_store(store) {}
  const std::string& Path() const override { return m_store.Path(); }
  keychain::KeyStoreResult<keychain::KeyPair> CreateKeyPair(
      const keychain::KeyPairAttributes& attributes) override {
    return m_store.CreateKeyPair(attributes);
  }
  keychain::KeyStoreStatus AddCertificate(const KeyStoreCertificate& certificate) override {
    return m_store.AddCertificate(certificate);
  }
  keychain::KeyStoreResult<std::vector<std::unique_ptr<keychain::KeyStoreItem>>> CopyItems(
      ItemClass item_class) override {
    return m_store.CopyItems(item_class);
  }
  keychain::KeyStoreResult<std::unique_ptr<keychain::KeyExportContext>> CreateExportContext()
      override {
    return m_store.CreateExportContext();
  }
  keychain::KeyStoreStatus AuthorizeSigning(const KeyStoreKey& private_key) override {
    return m_store.AuthorizeSigning(private_key);
  }
  keychain::KeyStoreResult<std::unique_ptr<keychain::SignatureContext>> CreateSignatureContext(
      std::uint32_t algorithm, const KeyStoreKey& private_key) override {
    return m_store.CreateSignatureContext(algorithm, private_key);
  }

 private:
  // Not owned: the wrapped store must outlive this object.
  KeyStore& m_store;
};

// What a lookup gave: its result, the certificate's DER or the serial
// written, and a signature (deterministic for one key and message).
struct LookupAnswer {
  int result = 0;
  Bytes found;
  // Compares result and bytes together, so one EXPECT_EQ covers the whole answer.
  bool operator==(const LookupAnswer&) const = default;
};

// Runs two functions that take a serial number and joins their outcomes, so a narrowed search that
// picks another certificate or another key changes the answer.
LookupAnswer BySerial(SecKeychainRef keychain, const Bytes& serial, const char* issuer) {
  LookupAnswer answer;
  AutoReleaseCF<KeyStoreCertificate> certificate;
  answer.result = findUserCertificate(keychain, serial.data(), static_cast<int>(serial.size()),
                                      issuer, certificate.GetRefAddress());
  if (answer.result == 0) answer.found.assign(certificate->Der().begin(), certificate->Der().end());
  // The lookups asked here use serials of up to 8 bytes, so serial and signature need at most 136
  // of these 144 bytes.
  std::array<unsigned char, 8 + 8 + 128> output{};
  int length = 0;
  const int signed_result = userSignature(
      keychain, issuer, serial.data(), static_cast<int>(serial.size()), serial.data(),
      static_cast<int>(serial.size()), output.data(), static_cast<int>(output.size()), &length);
  // The result code is kept as one byte, -1 as 0xFF, so that two failures for different reasons do
  // not compare equal.
  answer.found.push_back(static_cast<unsigned char>(signed_result));
  if (signed_result == 0)
    answer.found.insert(answer.found.end(), output.begin(), output.begin() + length);
  return answer;
}

LookupAnswer ByAttribute(SecKeychainRef keychain, const CSSM_OID& type, const char* value) {
  LookupAnswer answer;
  std::array<unsigned char, 8> serial{};
  answer.result = findUserCertificate(keychain, &type, value, kRootCommonName, serial.data(), 8);
  // The serial buffer is recorded even after a failure, so a search that writes something before
  // failing also shows as a difference.
  answer.found.assign(serial.begin(), serial.end());
  return answer;
}

LookupAnswer ByLabel(SecKeychainRef keychain, const std::string& label) {
  LookupAnswer answer;
  AutoReleaseCF<KeyStoreKey> key;
  answer.result = findPrivateKeyByLable(keychain, label.c_str(), key.GetRefAddress());
  if (answer.result != 0) return answer;
  std::array<unsigned char, 128> signature{};
  int length = 0;
  // Two searches return separate key objects. Signing one byte tells whether both stand for the
  // same key.
  answer.result = signData(keychain, key.Get(), reinterpret_cast<const unsigned char*>("m"), 1,
                           signature.data(), 128, &length);
  answer.found.assign(signature.begin(), signature.begin() + length);
  return answer;
}

TEST_F(KeychainNssTest, EveryLookupGivesWhatTheListingGives) {
  // A foreign root with the development root's common name: its certificates
  // pass the issuer test too, so serial numbers 0x01 and 0x80 are there
  // twice for the same issuer name.
  const auto namesake = TestCa::Generate({{"CN", kRootCommonName}});
  ASSERT_EQ(importCARootCertificate(store.get(), root_text.c_str()), 0);
  const std::vector<Bytes> serials = {{0x01}, {0x80}, {0x01, 0xFF}, {0x7F, 0xFF, 0x00}, {0x09}};
  std::vector<std::string> labels;
  int index = 0;
  for (const Bytes& serial : serials) {
    for (const TestCa* issuer : std::array<const TestCa*, 2>{&root_ca, &namesake}) {
      // The namesake issues only the one-byte serials, so the loop makes five certificates from
      // the root and three from the namesake.
      if (issuer == &namesake && serial.size() > 1) continue;
      const LabelledKeyPair pair = MakeLabelledKeyPair(store.get());
      labels.push_back(pair.label);
      // Addresses and organizations repeat on purpose: eight certificates share three addresses
      // and two organizations, so an attribute search has several candidates and must choose the
      // one that the listing meets first.
      const std::string email = "user" + std::to_string(index++ % 3) + "@ardo.example";
      const std::string pem = issuer->IssuePem(
          {pair.raw_public_key,
           serial,
           {{"CN", "Erika"}, {"O", index % 2 ? "Odd" : "Even"}, {"emailAddress", email}}});
      ASSERT_EQ(importUserCertificate(store.get(), pem.c_str()), 0);
    }
  }
  // A certificate without its key, a key pair without a certificate, and an
  // unlabelled key pair.
  ASSERT_EQ(importUserCertificate(
                store.get(),
                root_ca.IssuePem({GenerateRsaPublicKey(), {0x0A}, {{"CN", "Keyless"}}}).c_str()),
            0);
  labels.push_back(MakeLabelledKeyPair(store.get()).label);
  {
    AutoReleaseCF<KeyStoreKey> public_key;
    AutoReleaseCF<KeyStoreKey> private_key;
    ASSERT_EQ(
        generateSecKeyPair(store.get(), public_key.GetRefAddress(), private_key.GetRefAddress()),
        0);
  }

  ListingOnlyStore listing(*store);
  std::vector<Bytes> asked;
  for (const Bytes& serial : serials) {
    // The certificates hold their serials most significant byte first and the lookups take the
    // reverse, so 01 FF is asked as FF 01, and then once more filled up to 8 bytes.
    Bytes least_first(serial.rbegin(), serial.rend());
    asked.push_back(least_first);
    least_first.resize(8, 0);
    asked.push_back(least_first);
  }
  // None has serial number 2; 0x0A belongs to the certificate without a key; the empty serial
  // means zero; and 80 00 01 is 0x010080, which only begins with the same byte as 0x80.
  asked.push_back({0x02});
  asked.push_back({0x0A});
  asked.push_back({});
  asked.push_back({0x80, 0x00, 0x01});
  for (const Bytes& serial : asked) {
    for (const char* issuer : {kRootCommonName, "Erika"}) {
      const LookupAnswer narrowed = BySerial(store.get(), serial, issuer);
      EXPECT_EQ(narrowed, BySerial(&listing, serial, issuer)) << serial.size() << issuer;
      // 0x80 is stored as 00 80, since its top bit is set. Equal answers could both be failures,
      // so the result is also checked on its own.
      if (serial == Bytes{0x80} && issuer == kRootCommonName) {
        EXPECT_EQ(narrowed.result, 0);
      }
    }
  }
  const std::vector<std::pair<const CSSM_OID*, const char*>> attributes = {
      {&CSSMOID_CommonName, kRootCommonName},
      {&CSSMOID_CommonName, "Erika"},
      {&CSSMOID_CommonName, "Keyless"},
      {&CSSMOID_EmailAddress, "user1@ardo.example"},
      {&CSSMOID_EmailAddress, "user9@ardo.example"},
      {&CSSMOID_OrganizationName, "Odd"},
      {&CSSMOID_OrganizationName, "Even"},
      {&CSSMOID_Surname, ""},
  };
  for (const auto& [type, value] : attributes) {
    const LookupAnswer narrowed = ByAttribute(store.get(), *type, value);
    EXPECT_EQ(narrowed, ByAttribute(&listing, *type, value)) << value;
  }
  // A label of full length that none of the pairs should have, and then a mere prefix of a real
  // one, which must be treated alike by both searches.
  labels.push_back(std::string(kKeyLabelLength, 'A'));
  labels.push_back(labels.front().substr(0, 10));
  for (const std::string& label : labels) {
    EXPECT_EQ(ByLabel(store.get(), label), ByLabel(&listing, label)) << label;
  }
  // Makes sure that the comparisons above were not all between equal failures.
  EXPECT_EQ(ByLabel(store.get(), labels.front()).result, 0);
}

// ------------------------------------------------- other processes ----

struct Worker {
  pid_t pid = -1;
  FILE* output = nullptr;
};

Worker StartWorker(const std::string& path, std::uint64_t first_serial, std::uint64_t count,
                   const std::string& mode = "install") {
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The worker's standard output becomes the write end of the pipe, and it drops the read end,
  // which only this process uses.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  const std::string first = std::to_string(first_serial);
  const std::string how_many = std::to_string(count);
  // posix_spawn wants pointers to non-const characters and a null at the end. The strings behind
  // these pointers have to live until the call returns.
  std::vector<char*> arguments = {const_cast<char*>(KEYCHAIN_STORE_WORKER),
                                  const_cast<char*>(path.c_str()),
                                  const_cast<char*>(kPassword),
                                  const_cast<char*>(first.c_str()),
                                  const_cast<char*>(how_many.c_str()),
                                  const_cast<char*>(mode.c_str()),
                                  nullptr};
  Worker worker;
  EXPECT_EQ(
      posix_spawn(&worker.pid, KEYCHAIN_STORE_WORKER, &actions, nullptr, arguments.data(), environ),
      0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  // This process has closed its own write end by now. Left open, it would keep the pipe from ever
  // ending, and reading from a worker that stopped early would wait forever.
  worker.output = ::fdopen(pipe_ends[0], "r");
  return worker;
}

// The serial numbers the worker reported committed, up to `limit` of them.
std::vector<std::uint64_t> ReadCommitted(Worker& worker, std::size_t limit) {
  std::vector<std::uint64_t> committed;
  unsigned long long serial = 0;
  // Waits for the next report. The leading space in the format skips the line feed of the previous
  // one. If the worker ends early the list stays shorter than limit, which the callers check.
  while (committed.size() < limit && std::fscanf(worker.output, " committed %llu", &serial) == 1) {
    committed.push_back(serial);
  }
  return committed;
}

// Waits before closing the stream, because a worker still writing to a closed pipe would be killed
// by SIGPIPE. Returns the raw wait status, to be read with WIFEXITED and its relatives.
int Finish(Worker& worker) {
  int status = 0;
  ::waitpid(worker.pid, &status, 0);
  ::fclose(worker.output);
  return status;
}

TEST_F(KeychainNssTest, AProcessKilledMidWorkLeavesAStoreWithEverythingCommitted) {
  store.reset();
  for (int round = 0; round < 3; ++round) {
    // Rounds start at 1000, 2000 and 3000, so serial numbers of different rounds do not meet in
    // the one store they share.
    const std::uint64_t first = 1000 * (round + 1);
    // With a count of 0 the worker is not expected to stop by itself; the test reads some reports
    // and then kills it.
    Worker worker = StartWorker(StorePath(), first, 0);
    // Waits for 3, 4 and 5 reports. Together with the pause of 0, 15 or 30 milliseconds this lets
    // the kill land at different points of the work.
    const auto committed = ReadCommitted(worker, 3 + round);
    ASSERT_EQ(committed.size(), 3u + round);
    // Killed somewhere inside the next key pair or import.
    ::usleep(static_cast<useconds_t>(15000 * round));
    ::kill(worker.pid, SIGKILL);
    const int status = Finish(worker);
    // The worker must have died from the signal. An ordinary exit would mean that it was not
    // interrupted at all.
    EXPECT_TRUE(WIFSIGNALED(status));

    auto reopened = keychain::OpenKeyStore(StorePath(), prompt);
    ASSERT_TRUE(reopened.ok());
    store = std::move(reopened.value);
    // Only what was reported before the kill has to be there. The certificate in progress may or
    // may not have been stored.
    for (const std::uint64_t serial : committed) EXPECT_EQ(Test(serial), 0) << serial;
    store.reset();
  }
  EXPECT_EQ(Certutil("-L").find("Worker") != std::string::npos, true);
}

TEST_F(KeychainNssTest, TwoProcessesUseOneStoreAtOnce) {
  store.reset();
  Worker first = StartWorker(StorePath(), 2000, 6);
  Worker second = StartWorker(StorePath(), 3000, 6);
  // The workers run side by side though they are read in turn: the second one's few lines wait in
  // its pipe meanwhile.
  const auto from_first = ReadCommitted(first, 6);
  const auto from_second = ReadCommitted(second, 6);
  const int first_status = Finish(first);
  const int second_status = Finish(second);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
  EXPECT_EQ(from_first.size(), 6u);
  EXPECT_EQ(from_second.size(), 6u);

  store = std::move(keychain::OpenKeyStore(StorePath(), prompt).value);
  ASSERT_TRUE(store);
  for (const auto& serials : {from_first, from_second}) {
    for (const std::uint64_t serial : serials) EXPECT_EQ(Test(serial), 0) << serial;
  }
  // One root and twelve user certificates; the root was imported by both.
  EXPECT_EQ(Count(ItemClass::kCertificate), 13u);
}

TEST_F(KeychainNssTest, AKeyDeletedOrReplacedByAnotherProcessIsNeverUsed) {
  // Signed here first, so that this process holds a session copy of the key.
  const std::string pem = InstalledCertificate(BigEndian(4000), {{"CN", "Worker"}});
  const auto serial = SerialBytes(4000);
  std::array<unsigned char, 8 + 128> output{};
  int length = 0;
  // Signs the 8 serial bytes as the message and writes over output and length each time, so a
  // check after a call sees only that call's signature.
  const auto sign = [&] {
    return userSignature(store.get(), kRootCommonName, serial.data(), 8, serial.data(), 8,
                         output.data(), static_cast<int>(output.size()), &length);
  };
  ASSERT_EQ(sign(), 0);

  // Another process deletes certificate and key, then installs a new pair
  // and certificate under the same serial number.
  Worker replacer = StartWorker(StorePath(), 4000, 1, "replace");
  ASSERT_EQ(ReadCommitted(replacer, 1).size(), 1u);
  const int status = Finish(replacer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  AutoReleaseCF<KeyStoreCertificate> replaced;
  ASSERT_EQ(
      findUserCertificate(store.get(), serial.data(), 8, kRootCommonName, replaced.GetRefAddress()),
      0);
  AutoReleaseCF<KeyStoreKey> new_key;
  *new_key.GetRefAddress() = replaced->CopyPublicKey().release();
  const CSSM_DATA raw = new_key->KeyRecord()->KeyData;
  ASSERT_EQ(sign(), 0);
  // The signature starts after the 8 serial bytes, so these are skipped.
  EXPECT_TRUE(VerifySha1RsaSignature({raw.Data, raw.Length}, serial,
                                     std::span<const unsigned char>(output).subspan(8)))
      << "signed with the new key, not with the copy of the deleted one";

  // The old certificate back without any key: it is invisible again, and
  // nothing signs for it.
  ASSERT_EQ(destroyUserCertificate(store.get(), serial.data(), 8, kRootCommonName), 0);
  // The new certificate had to go first: both have the same issuer and serial number, and the
  // store does not take two such certificates.
  ASSERT_EQ(importUserCertificate(store.get(), pem.c_str()), 0);
  // The old private key is gone for good, so the old certificate has nothing to sign with, even
  // though this process used that key earlier.
  EXPECT_EQ(sign(), -1);
}

TEST_F(KeychainNssTest, FourProcessesWritingAtOnceNeverFailSpuriously) {
  store.reset();
  std::vector<Worker> workers;
  for (std::uint64_t first : {5000, 6000, 7000, 8000}) {
    // All four are started before any is read, so their work overlaps. Starting numbers 1000 apart
    // keep their 8 certificates each from colliding.
    workers.push_back(StartWorker(StorePath(), first, 8, "churn"));
  }
  for (Worker& worker : workers) {
    EXPECT_EQ(ReadCommitted(worker, 8).size(), 8u);
    const int status = Finish(worker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  store = std::move(keychain::OpenKeyStore(StorePath(), prompt).value);
  ASSERT_TRUE(store);
  // Only the root stays; every user certificate and private key was deleted.
  EXPECT_EQ(Count(ItemClass::kCertificate), 1u);
  EXPECT_EQ(Count(ItemClass::kPrivateKey), 0u);
}

TEST_F(KeychainNssTest, ThreeProcessesCreatingAFreshStoreAtOnceAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    // The directory above the store is new in each round as well, so the workers race from
    // nothing, not from an existing empty store.
    const std::string fresh = home.path() + "/fresh-" + std::to_string(round) + "/Pelmar.Keychain";
    std::vector<Worker> workers;
    for (int i = 0; i < 3; ++i) {
      // Each worker installs one certificate under its own number: the second worker of the third
      // round uses 5201.
      workers.push_back(StartWorker(fresh, 5000 + 100 * round + i, 1));
    }
    for (Worker& worker : workers) {
      EXPECT_EQ(ReadCommitted(worker, 1).size(), 1u) << "round " << round;
      const int status = Finish(worker);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    // One password for all three: the store opens with it and holds them all.
    auto reopened = keychain::OpenKeyStore(fresh, prompt);
    ASSERT_TRUE(reopened.ok());
    store = std::move(reopened.value);
    // Finding all three shows that none of the workers replaced a store another had just made.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Test(5000 + 100 * round + i), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace ardo::testing
