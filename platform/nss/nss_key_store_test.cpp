// The NSS key store against its contract, on throwaway databases, with
// OpenSSL and NSS's certutil as independent peers.
#include "platform/nss/nss_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "certificate/keychain/scripted_password_prompt.h"
#include "platform/nss/nss_store_internal.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace ardo::nss {
namespace {

using keychain::ItemAttribute;
using keychain::ItemClass;
using keychain::KeyPairAttributes;
using keychain::KeyStore;
using keychain::KeyStoreCertificate;
using keychain::KeyStoreKey;
using keychain::KeyStoreSecretPurpose;
using keychain::KeyStoreStatus;
using keychain::ScriptedPasswordPrompt;
using testing::Bytes;

// Drives the key store through its public interface on databases in a temporary home, with the
// fixture giving each test its own directory, services and prompt. Tests create a store, release
// it to close its databases, and open the path again, which tells what was written to disk from
// what lived in memory. The scripted prompts record each request, so their counts show when a
// password was needed. What the store wrote or signed is also checked from outside, by certutil
// reading the closed database and by a separate signature verifier.
constexpr const char* kPassword = "correct horse battery staple";

// Sets neither algorithm nor key size, so the tests rely on the defaults of KeyPairAttributes:
// CreateKeyPair accepts RSA from 512 to 8192 bits, and the sizes checked below assume 1024.
KeyPairAttributes RequestKeyPair() {
  KeyPairAttributes attributes;
  attributes.public_usage = CSSM_KEYUSE_ENCRYPT | CSSM_KEYUSE_VERIFY;
  attributes.public_attributes = CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE;
  attributes.private_usage = CSSM_KEYUSE_DECRYPT | CSSM_KEYUSE_SIGN;
  // CreateKeyPair decides from the private attributes whether the pair is copied into the database
  // and whether the private key may be extracted. Without the permanent bit here, the reopening
  // tests would find no keys.
  attributes.private_attributes = CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE;
  return attributes;
}

// Copies the bytes out of the key's record, so the result stays usable after the key is released.
// A key without a record gives empty bytes.
Bytes RawOf(const KeyStoreKey& key) {
  const CSSM_KEY* record = key.KeyRecord();
  if (record == nullptr) return {};
  return Bytes(record->KeyData.Data, record->KeyData.Data + record->KeyData.Length);
}

// Members are destroyed in reverse order of declaration, so the directory, declared first,
// outlives the services and the prompt. Stores are locals of the test bodies and are gone before
// any of these.
class NssKeyStoreTest : public ::testing::Test {
 protected:
  // A store is a directory, despite the file-like name. Its parents do not exist in a fresh home,
  // so creating it also exercises the making of each missing directory on the way.
  std::string StorePath() const { return home.path() + "/Library/Keychains/Pelmar.Keychain"; }

  // Uses EXPECT because gtest's ASSERT macros return void and do not compile in a function that
  // returns a value. On failure the pointer is null, so callers assert it before use.
  std::unique_ptr<KeyStore> CreateStore() {
    auto created = services->Create(StorePath(), prompt);
    EXPECT_EQ(created.status, KeyStoreStatus::kOk);
    return std::move(created.value);
  }

  // Gives a certificate that belongs to no store until AddCertificate copies it into one. A failed
  // parse is reported here but still returns null, which most callers dereference straight away.
  std::unique_ptr<KeyStoreCertificate> Parse(const Bytes& der) {
    auto parsed = services->CreateCertificateFromDer(der);
    EXPECT_EQ(parsed.status, KeyStoreStatus::kOk);
    return std::move(parsed.value);
  }

  // The arguments go into a shell command as they are, so the caller quotes whatever contains
  // spaces or '#'. Error output is joined to the result, so that a failing certutil shows its
  // reason in the test message.
  std::string Certutil(const std::string& arguments) {
    return testing::RunCommand("certutil " + arguments + " -d sql:" + StorePath() + " 2>&1");
  }

  testing::TemporaryDirectory home;
  std::shared_ptr<keychain::KeyStoreServices> services = MakeNssKeyStoreServices();
  // A prompt built from a single string repeats that answer for each request; one built from a
  // vector gives its entries in turn.
  std::shared_ptr<ScriptedPasswordPrompt> prompt =
      std::make_shared<ScriptedPasswordPrompt>(kPassword);
};

// The first store lives in an inner scope, so that it is closed before the path is opened again.
TEST_F(NssKeyStoreTest, CreateAsksForTheNewPasswordAndOpenAsksOnlyForPrivateKeys) {
  {
    auto store = CreateStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(prompt->asked().size(), 1u);
    EXPECT_EQ(prompt->asked()[0].purpose, KeyStoreSecretPurpose::kNewKeyStore);
    EXPECT_EQ(prompt->asked()[0].unlocks, StorePath());
  }
  struct stat status {};
  ASSERT_EQ(::stat(StorePath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mode comes from the mkdir call for each directory made. A umask can only clear bits, so
  // nobody but the owner ever gets access, and the usual umasks leave 0700 whole.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat((StorePath() + "/key4.db").c_str(), &status), 0);

  // A separate prompt starts with an empty record, so requests made by the reopened store are not
  // mixed with the one from creation.
  auto reopen_prompt = std::make_shared<ScriptedPasswordPrompt>(kPassword);
  auto opened = services->Open(StorePath(), reopen_prompt);
  ASSERT_EQ(opened.status, KeyStoreStatus::kOk);
  EXPECT_TRUE(opened.value->CopyItems(ItemClass::kCertificate).ok());
  EXPECT_TRUE(reopen_prompt->asked().empty());
  EXPECT_TRUE(opened.value->CopyItems(ItemClass::kPrivateKey).ok());
  // The second listing must find the store still unlocked from the first; the count of one below
  // fails if it asks again.
  EXPECT_TRUE(opened.value->CopyItems(ItemClass::kPrivateKey).ok());
  ASSERT_EQ(reopen_prompt->asked().size(), 1u);
  EXPECT_EQ(reopen_prompt->asked()[0].purpose, KeyStoreSecretPurpose::kUnlockKeyStore);
}

TEST_F(NssKeyStoreTest, DeclinedOrWrongPasswordsAndMissingStoresFail) {
  // Open checks for the directory before it touches a database or the prompt, and makes nothing,
  // so the path is still free for the creation below.
  EXPECT_EQ(services->Open(StorePath(), prompt).status, KeyStoreStatus::kNotFound);
  auto declining = std::make_shared<ScriptedPasswordPrompt>(
      std::vector<std::optional<std::string>>{std::nullopt});
  // The directory and databases are made before the password is asked, so a declined creation
  // leaves a database without a password. PK11_NeedUserInit still holds for it, which is why the
  // next Create asks for a new password.
  EXPECT_EQ(services->Create(StorePath(), declining).status, KeyStoreStatus::kDeclined);
  // The next creation asks again and succeeds.
  auto store = CreateStore();
  ASSERT_TRUE(store);
  store.reset();

  // Opening succeeds even with a prompt that declines, because no password is needed yet. The
  // refusal appears in the calls that need the private keys, and the one-entry script has to go on
  // declining for both of them.
  auto declined = services->Open(StorePath(), declining);
  ASSERT_EQ(declined.status, KeyStoreStatus::kOk);
  EXPECT_EQ(declined.value->CopyItems(ItemClass::kPrivateKey).status, KeyStoreStatus::kDeclined);
  // CreateKeyPair unlocks before it generates anything, and passes the unlock's status on
  // unchanged.
  EXPECT_EQ(declined.value->CreateKeyPair(RequestKeyPair()).status, KeyStoreStatus::kDeclined);
  declined.value.reset();

  auto wrong = std::make_shared<ScriptedPasswordPrompt>("wrong");
  auto locked = services->Open(StorePath(), wrong);
  ASSERT_EQ(locked.status, KeyStoreStatus::kOk);
  EXPECT_EQ(locked.value->CopyItems(ItemClass::kPrivateKey).status, KeyStoreStatus::kBadPassword);
  // One unlock allows three tries, then gives up with kBadPassword instead of asking on.
  EXPECT_EQ(wrong->asked().size(), 3u);

  auto second_try = std::make_shared<ScriptedPasswordPrompt>(
      std::vector<std::optional<std::string>>{"wrong", kPassword});
  // The new store is opened before the assignment releases the old one, so two stores on the same
  // path are open for a moment. Each has its own database number in its token description.
  locked = services->Open(StorePath(), second_try);
  ASSERT_EQ(locked.status, KeyStoreStatus::kOk);
  EXPECT_TRUE(locked.value->CopyItems(ItemClass::kPrivateKey).ok());
}

TEST_F(NssKeyStoreTest, UnlockPromptsSayTheTriesLeftAndAWrongLastTry) {
  // The returned pointer is a temporary, so the store is created and closed again within this
  // line.
  ASSERT_TRUE(CreateStore());
  // The first listing uses up the three leading wrong answers and fails. The second takes the
  // fourth, also wrong, and then the right password, so it succeeds on its second try.
  auto answers = std::make_shared<ScriptedPasswordPrompt>(
      std::vector<std::optional<std::string>>{"wrong", "wrong", "wrong", "wrong", kPassword});
  auto store = services->Open(StorePath(), answers);
  ASSERT_EQ(store.status, KeyStoreStatus::kOk);
  EXPECT_EQ(store.value->CopyItems(ItemClass::kPrivateKey).status, KeyStoreStatus::kBadPassword);
  EXPECT_TRUE(store.value->CopyItems(ItemClass::kPrivateKey).ok());
  // Holds the two fields that change between requests, with a defaulted comparison so that the
  // whole sequence is checked in one expectation.
  struct Seen {
    std::optional<int> tries_left;
    bool last_try_wrong;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& asked : answers->asked()) {
    EXPECT_EQ(asked.purpose, KeyStoreSecretPurpose::kUnlockKeyStore);
    EXPECT_EQ(asked.unlocks, StorePath());
    seen.push_back({asked.tries_left, asked.last_try_wrong});
  }
  // The second unlock starts again at three tries, and says the last one was wrong.
  EXPECT_EQ(seen, (std::vector<Seen>{{3, false}, {2, true}, {1, true}, {3, true}, {2, true}}));
}

TEST_F(NssKeyStoreTest, UnusablePathsAndDamagedDatabasesFailWithoutTouchingFiles) {
  // An apostrophe would end the quoted configdir value in the NSS module specification, so the
  // path is refused before any directory is made.
  EXPECT_EQ(services->Create(home.path() + "/it's", prompt).status, KeyStoreStatus::kNotAccepted);
  // The status shows that the text check refused the empty path: making directories for it would
  // have given kFailed.
  EXPECT_EQ(services->Create("", prompt).status, KeyStoreStatus::kNotAccepted);
  // The token setting's values are held to the same rule (DEL included).
  EXPECT_EQ(services->Create(home.path() + "/del\x7F", prompt).status,
            KeyStoreStatus::kNotAccepted);
  const std::string file = home.path() + "/plain-file";
  std::ofstream(file) << "not a directory";
  // For a plain file mkdir reports EEXIST, which is tolerated, and the final directory check then
  // fails the creation. Open makes only that last check, and so reports kNotFound for the same
  // path.
  EXPECT_EQ(services->Create(file, prompt).status, KeyStoreStatus::kFailed);
  EXPECT_EQ(services->Open(file, prompt).status, KeyStoreStatus::kNotFound);
  // Here mkdir itself fails with an error other than EEXIST, because a parent is a file.
  EXPECT_EQ(services->Create(file + "/below", prompt).status, KeyStoreStatus::kFailed);

  // Closes the databases before they are overwritten, so that no open handle writes to them
  // afterwards.
  CreateStore().reset();
  const std::string garbage(40000, 'x');
  for (const char* name : {"/key4.db", "/cert9.db"}) {
    std::ofstream(StorePath() + name, std::ios::binary | std::ios::trunc) << garbage;
  }
  EXPECT_NE(services->Open(StorePath(), prompt).status, KeyStoreStatus::kOk);
  // Create must not treat a damaged store as a missing one and put new databases in its place; the
  // byte comparison below checks that both files were left as they were.
  EXPECT_NE(services->Create(StorePath(), prompt).status, KeyStoreStatus::kOk);
  for (const char* name : {"/key4.db", "/cert9.db"}) {
    EXPECT_EQ(testing::ReadFile(StorePath() + name), garbage) << name;
  }
}

TEST_F(NssKeyStoreTest, KeyPairsAreStoredWithTheirUsagesLabelsAndRawPublicKey) {
  auto store = CreateStore();
  ASSERT_TRUE(store);
  auto pair = store->CreateKeyPair(RequestKeyPair());
  ASSERT_EQ(pair.status, KeyStoreStatus::kOk);

  const CSSM_KEY* public_record = pair.value.public_key->KeyRecord();
  ASSERT_NE(public_record, nullptr);
  EXPECT_EQ(public_record->KeyHeader.BlobType, CSSM_KEYBLOB_RAW);
  EXPECT_EQ(public_record->KeyHeader.LogicalKeySizeInBits, 1024u);
  EXPECT_EQ(public_record->KeyHeader.KeyUsage, CSSM_KEYUSE_ENCRYPT | CSSM_KEYUSE_VERIFY);
  EXPECT_TRUE(public_record->KeyHeader.KeyAttr & CSSM_KEYATTR_PERMANENT);
  const Bytes raw = RawOf(*pair.value.public_key);
  // The DER adds up as 3 bytes of sequence header, 132 for the modulus (02 81 81, a zero byte, 128
  // bytes) and 5 for the exponent 65537: 140. The length byte 0x89 is 137, which is 132 + 5. The
  // zero byte keeps a modulus whose top bit is set positive.
  ASSERT_EQ(raw.size(), 140u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 7), (Bytes{0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00}));
  EXPECT_EQ(Bytes(raw.end() - 5, raw.end()), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));

  const CSSM_KEY* private_record = pair.value.private_key->KeyRecord();
  ASSERT_NE(private_record, nullptr);
  EXPECT_EQ(private_record->KeyHeader.BlobType, CSSM_KEYBLOB_REFERENCE);
  EXPECT_EQ(private_record->KeyHeader.KeyClass, CSSM_KEYCLASS_PRIVATE_KEY);
  EXPECT_EQ(private_record->KeyHeader.KeyUsage, CSSM_KEYUSE_DECRYPT | CSSM_KEYUSE_SIGN);
  EXPECT_EQ(private_record->KeyHeader.KeyAttr, CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE);
  // The private record is a reference without key bytes, even though the key is marked
  // extractable.
  EXPECT_EQ(private_record->KeyData.Length, 0u);

  // A fresh key has an empty label: readable, and matching nothing.
  const auto unlabelled = pair.value.private_key->CopyAttribute(ItemAttribute::kLabel);
  ASSERT_TRUE(unlabelled.ok());
  EXPECT_TRUE(unlabelled.value.empty());

  const std::string label = "ABCDEFGHIJKLMNOPQRSTUVWXYZa=";
  // The terminating zero is part of the label: 28 characters and the zero make 29 bytes, and they
  // must come back unchanged after reopening.
  const Bytes label_bytes(label.c_str(), label.c_str() + label.size() + 1);
  ASSERT_EQ(label_bytes.size(), 29u);
  EXPECT_EQ(pair.value.public_key->ModifyAttribute(ItemAttribute::kLabel, label_bytes),
            KeyStoreStatus::kOk);
  EXPECT_EQ(pair.value.private_key->ModifyAttribute(ItemAttribute::kLabel, label_bytes),
            KeyStoreStatus::kOk);
  // The keys were made with the store's shared state, so they are released before the store; the
  // labels read next should come from the files and not from a live object.
  pair.value = {};
  store.reset();

  auto opened = services->Open(StorePath(), prompt);
  ASSERT_TRUE(opened.ok());
  auto private_keys = opened.value->CopyItems(ItemClass::kPrivateKey);
  ASSERT_TRUE(private_keys.ok());
  ASSERT_EQ(private_keys.value.size(), 1u);
  EXPECT_EQ(private_keys.value[0]->CopyAttribute(ItemAttribute::kLabel).value, label_bytes);
  auto public_keys = opened.value->CopyItems(ItemClass::kPublicKey);
  ASSERT_TRUE(public_keys.ok());
  ASSERT_EQ(public_keys.value.size(), 1u);
  EXPECT_EQ(public_keys.value[0]->CopyAttribute(ItemAttribute::kLabel).value, label_bytes);
  // The copy of the public key taken before closing must equal what the reopened store reads, so
  // the bytes are compared across the two lifetimes.
  EXPECT_EQ(RawOf(static_cast<KeyStoreKey&>(*public_keys.value[0])), raw);
  opened.value.reset();

  const std::string password_file = home.path() + "/password";
  std::ofstream(password_file) << kPassword;
  // Listing private keys needs the store's password, and -f supplies it from a file so that
  // certutil does not stop to ask.
  const std::string listed = Certutil("-K -f " + password_file);
  EXPECT_NE(listed.find("rsa"), std::string::npos) << listed;
  EXPECT_NE(listed.find(label), std::string::npos) << listed;
}

TEST_F(NssKeyStoreTest, SignaturesAreSha1WithRsaAndVerifyWithOpenSsl) {
  auto store = CreateStore();
  ASSERT_TRUE(store);
  auto pair = store->CreateKeyPair(RequestKeyPair());
  ASSERT_TRUE(pair.ok());
  const KeyStoreKey& private_key = *pair.value.private_key;
  EXPECT_EQ(store->AuthorizeSigning(private_key), KeyStoreStatus::kOk);
  // A public key holds no private NSS key, so the store does not recognise it as one of its own
  // signing keys.
  EXPECT_EQ(store->AuthorizeSigning(*pair.value.public_key), KeyStoreStatus::kNotAccepted);
  // The plain RSA algorithm is refused although the key is RSA: signature contexts are made for
  // SHA-1 with RSA alone.
  EXPECT_EQ(store->CreateSignatureContext(CSSM_ALGID_RSA, private_key).status,
            KeyStoreStatus::kNotAccepted);

  const Bytes message = {'p', 'a', 'y', ' ', '4', '2'};
  // Feeds the message in two parts, 2 bytes and then 4, so the signature must cover their
  // concatenation. The verifier below gets the message whole.
  auto sign = [&] {
    auto context = store->CreateSignatureContext(CSSM_ALGID_SHA1WithRSA, private_key);
    EXPECT_TRUE(context.ok());
    EXPECT_EQ(context.value->Init(), KeyStoreStatus::kOk);
    EXPECT_EQ(context.value->Update(std::span(message).first(2)), KeyStoreStatus::kOk);
    EXPECT_EQ(context.value->Update(std::span(message).subspan(2)), KeyStoreStatus::kOk);
    auto signature = context.value->Final();
    EXPECT_TRUE(signature.ok());
    return signature.value;
  };
  const Bytes signature = sign();
  // An RSA signature is as long as the modulus: 1024 bits are 128 bytes.
  ASSERT_EQ(signature.size(), 128u);
  // PKCS #1 v1.5 signature padding has no random part, so signing the same message again gives
  // identical bytes.
  EXPECT_EQ(sign(), signature);
  EXPECT_TRUE(testing::VerifySha1RsaSignature(RawOf(*pair.value.public_key), message, signature));
  const Bytes other = {'p', 'a', 'y', ' ', '4', '3'};
  // A message that differs in its last byte must fail, which shows that the verifier does not
  // accept just anything.
  EXPECT_FALSE(testing::VerifySha1RsaSignature(RawOf(*pair.value.public_key), other, signature));
}

TEST_F(NssKeyStoreTest, SessionCopiesGoWhenTheStoreLocksAndComeBackOnTheNextSignature) {
  auto store = CreateStore();
  ASSERT_TRUE(store);
  auto pair = store->CreateKeyPair(RequestKeyPair());
  ASSERT_TRUE(pair.ok());
  const Bytes message = {'o', 'k'};
  auto sign = [&]() -> Bytes {
    // Authorizing comes first because it is the step that unlocks the store.
    // CreateSignatureContext does not ask for the password; it drops copies left from an ended
    // login and fetches or makes the one it needs.
    if (store->AuthorizeSigning(*pair.value.private_key) != KeyStoreStatus::kOk) return {};
    auto context = store->CreateSignatureContext(CSSM_ALGID_SHA1WithRSA, *pair.value.private_key);
    if (!context.ok() || context.value->Init() != KeyStoreStatus::kOk ||
        context.value->Update(message) != KeyStoreStatus::kOk) {
      return {};
    }
    return context.value->Final().value;
  };
  // The new pair's session private key stays as the stored key's copy.
  EXPECT_EQ(SessionKeyCopyCount(*store), 1u);
  const Bytes first = sign();
  EXPECT_TRUE(testing::VerifySha1RsaSignature(RawOf(*pair.value.public_key), message, first));
  const std::size_t asked = prompt->asked().size();

  // Locked (logged out) behind the store's back: the copies went with the
  // login, and the next signature asks for the password and copies again.
  PK11_LogoutAll();
  // Listing certificates must work while logged out and without a prompt; otherwise the count
  // below would rise by more than one.
  EXPECT_EQ(store->CopyItems(ItemClass::kCertificate).status, KeyStoreStatus::kOk);
  EXPECT_EQ(sign(), first);
  EXPECT_EQ(prompt->asked().size(), asked + 1);
  EXPECT_EQ(SessionKeyCopyCount(*store), 1u);

  // Reopened, the store starts without copies; deleting the key drops its copy.
  store.reset();
  // Each open builds a new state with no session copies, even though the pair above still holds
  // keys of the earlier one.
  auto reopened = services->Open(StorePath(), prompt);
  ASSERT_TRUE(reopened.ok());
  store = std::move(reopened.value);
  EXPECT_EQ(SessionKeyCopyCount(*store), 0u);
  auto keys = store->CopyItems(ItemClass::kPrivateKey);
  ASSERT_EQ(keys.value.size(), 1u);
  auto& stored_key = static_cast<KeyStoreKey&>(*keys.value[0]);
  // Authorizing reads the key's record, here before a session copy exists. The comparison of the
  // two records below depends on this order.
  ASSERT_EQ(store->AuthorizeSigning(stored_key), KeyStoreStatus::kOk);
  // The copy is made when the context is created, not when it signs, so it is counted although
  // this context is dropped at once.
  ASSERT_TRUE(store->CreateSignatureContext(CSSM_ALGID_SHA1WithRSA, stored_key).ok());
  EXPECT_EQ(SessionKeyCopyCount(*store), 1u);
  // The key's record, read from the stored key before its first use and from
  // its copy after, says the same.
  auto listed_again = store->CopyItems(ItemClass::kPrivateKey);
  ASSERT_EQ(listed_again.value.size(), 1u);
  // These references point into records held by the two keys, so the comparisons have to come
  // before the key is deleted.
  const CSSM_KEYHEADER& from_store = stored_key.KeyRecord()->KeyHeader;
  const CSSM_KEYHEADER& from_copy =
      static_cast<KeyStoreKey&>(*listed_again.value[0]).KeyRecord()->KeyHeader;
  EXPECT_EQ(from_copy.LogicalKeySizeInBits, 1024u);
  EXPECT_EQ(from_copy.LogicalKeySizeInBits, from_store.LogicalKeySizeInBits);
  EXPECT_EQ(from_copy.KeyUsage, CSSM_KEYUSE_DECRYPT | CSSM_KEYUSE_SIGN);
  EXPECT_EQ(from_copy.KeyUsage, from_store.KeyUsage);
  EXPECT_EQ(from_copy.KeyAttr, CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_EXTRACTABLE);
  EXPECT_EQ(from_copy.KeyAttr, from_store.KeyAttr);
  EXPECT_EQ(stored_key.Delete(), KeyStoreStatus::kOk);
  EXPECT_EQ(SessionKeyCopyCount(*store), 0u);
}

TEST_F(NssKeyStoreTest, CertificatesParseWithoutStoringAndAddOnce) {
  const auto ca = testing::TestCa::DevelopmentRoot();
  // The serial number starts with 00 because its next byte, 0x80, has the top bit set and DER
  // would otherwise read it as negative. The stored certificate must return that zero too.
  const Bytes der = ca.IssueDer({testing::GenerateRsaPublicKey(),
                                 {0x00, 0x80, 0x01, 0x02},
                                 {{"C", "DE", 19}, {"CN", "Erika Mustermann"}}});
  // Well-formed DER, a sequence holding the integer 1, but not a certificate: the decoder has to
  // reject by structure, not just by encoding.
  EXPECT_EQ(services->CreateCertificateFromDer(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}).status,
            KeyStoreStatus::kNotAccepted);
  auto parsed = Parse(der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->CopyAttribute(ItemAttribute::kSerialNumber).status,
            KeyStoreStatus::kNotInStore);
  EXPECT_EQ(parsed->Delete(), KeyStoreStatus::kNotInStore);
  const keychain::ParsedName* issuer = parsed->Issuer();
  ASSERT_NE(issuer, nullptr);
  ASSERT_EQ(issuer->rdns.size(), 3u);
  const keychain::NameTypeValue& issuer_common_name = issuer->rdns[2][0];
  EXPECT_EQ(Bytes(issuer_common_name.type.Data,
                  issuer_common_name.type.Data + issuer_common_name.type.Length),
            (Bytes{0x55, 0x04, 0x03}));
  EXPECT_EQ(issuer_common_name.string_tag, 0x0C);  // UTF8String
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(issuer_common_name.value.Data),
                        issuer_common_name.value.Length),
            "Ardo Development Root CA");
  ASSERT_NE(parsed->Subject(), nullptr);
  EXPECT_EQ(parsed->Subject()->rdns[0][0].string_tag, 0x13);  // PrintableString

  auto store = CreateStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->AddCertificate(*parsed), KeyStoreStatus::kOk);
  EXPECT_EQ(store->AddCertificate(*parsed), KeyStoreStatus::kDuplicateItem);
  // A second parse of the same bytes is a different object, so the duplicate is recognised by what
  // the store holds and not by the object passed in.
  EXPECT_EQ(store->AddCertificate(*Parse(der)), KeyStoreStatus::kDuplicateItem);
  // Parsing again after the import still gives no store's item.
  EXPECT_EQ(Parse(der)->CopyAttribute(ItemAttribute::kSerialNumber).status,
            KeyStoreStatus::kNotInStore);

  auto listed = store->CopyItems(ItemClass::kCertificate);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 1u);
  auto& stored = static_cast<KeyStoreCertificate&>(*listed.value[0]);
  EXPECT_TRUE(std::ranges::equal(stored.Der(), der));
  EXPECT_EQ(stored.CopyAttribute(ItemAttribute::kSerialNumber).value,
            (Bytes{0x00, 0x80, 0x01, 0x02}));
  // Listed items are released before the store, so that certutil reads a database no longer in use
  // here.
  listed.value.clear();
  store.reset();

  const std::string certificates = Certutil("-L");
  EXPECT_NE(certificates.find("Erika Mustermann"), std::string::npos) << certificates;
  // Rebuilds the nickname from the listing: the common name, " #" and the 12 characters after the
  // first '#'. It is quoted because the shell would split it at the space.
  std::string exported = Certutil("-L -a -n \"Erika Mustermann #" +
                                  certificates.substr(certificates.find('#') + 1, 12) + "\"");
  // Line endings are evened out, so that the comparison is about the PEM text alone.
  std::erase(exported, '\r');
  EXPECT_EQ(exported, testing::PemOf(der));
}

TEST_F(NssKeyStoreTest, DeletingRemovesOnlyFromThisStoreAndKeepsThePublicKey) {
  const auto ca = testing::TestCa::DevelopmentRoot();
  auto store = CreateStore();
  ASSERT_TRUE(store);
  auto pair = store->CreateKeyPair(RequestKeyPair());
  ASSERT_TRUE(pair.ok());
  // The certificate carries the stored pair's own public key, so certificate and keys belong
  // together and yet must be deleted one by one.
  const Bytes der = ca.IssueDer({RawOf(*pair.value.public_key), {0x2A}, {{"CN", "Holder"}}});
  ASSERT_EQ(store->AddCertificate(*Parse(der)), KeyStoreStatus::kOk);

  testing::TemporaryDirectory other_home;
  auto other = services->Create(other_home.path() + "/store", prompt);
  ASSERT_TRUE(other.ok());
  // Duplicates are looked for in the slot the certificate goes to, so the same certificate is new
  // to the second store.
  ASSERT_EQ(other.value->AddCertificate(*Parse(der)), KeyStoreStatus::kOk);

  auto certificates = store->CopyItems(ItemClass::kCertificate);
  ASSERT_EQ(certificates.value.size(), 1u);
  EXPECT_EQ(certificates.value[0]->Delete(), KeyStoreStatus::kOk);
  auto private_keys = store->CopyItems(ItemClass::kPrivateKey);
  ASSERT_EQ(private_keys.value.size(), 1u);
  EXPECT_EQ(private_keys.value[0]->Delete(), KeyStoreStatus::kOk);

  EXPECT_TRUE(store->CopyItems(ItemClass::kCertificate).value.empty());
  EXPECT_TRUE(store->CopyItems(ItemClass::kPrivateKey).value.empty());
  // Deleting the private key leaves its public half behind as a separate object.
  EXPECT_EQ(store->CopyItems(ItemClass::kPublicKey).value.size(), 1u);
  EXPECT_EQ(other.value->CopyItems(ItemClass::kCertificate).value.size(), 1u);

  // Imported again after the deletion, it is listed again.
  EXPECT_EQ(store->AddCertificate(*Parse(der)), KeyStoreStatus::kOk);
  EXPECT_EQ(store->CopyItems(ItemClass::kCertificate).value.size(), 1u);
}

TEST_F(NssKeyStoreTest, SearchesListInTheDocumentedOrder) {
  const auto ca = testing::TestCa::DevelopmentRoot();
  auto store = CreateStore();
  ASSERT_TRUE(store);
  std::vector<Bytes> ders;
  // Gives each certificate its own serial number and key, so the four encodings differ and their
  // byte order is well defined.
  for (unsigned char serial = 1; serial <= 4; ++serial) {
    ders.push_back(ca.IssueDer({testing::GenerateRsaPublicKey(), {serial}, {{"CN", "Order"}}}));
    ASSERT_EQ(store->AddCertificate(*Parse(ders.back())), KeyStoreStatus::kOk);
    ASSERT_TRUE(store->CreateKeyPair(RequestKeyPair()).ok());
  }
  // Ordered through spans: GCC 12 misreads vector's <=> at -O3
  // (-Wstringop-overread).
  std::sort(ders.begin(), ders.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  });
  // Takes the store as a parameter, so that the same listing runs on the first store and on the
  // reopened one.
  auto order_of = [](KeyStore& of) {
    std::vector<Bytes> listed;
    for (auto& item : of.CopyItems(ItemClass::kCertificate).value) {
      const auto der = static_cast<KeyStoreCertificate&>(*item).Der();
      // Der() is a view into the item, which goes away with the listing, so the bytes are copied
      // out.
      listed.emplace_back(der.begin(), der.end());
    }
    return listed;
  };
  EXPECT_EQ(order_of(*store), ders);
  auto keys_of = [](KeyStore& of) {
    std::vector<Bytes> ids;
    for (auto& item : of.CopyItems(ItemClass::kPrivateKey).value) {
      ids.push_back(RawOf(static_cast<KeyStoreKey&>(*item)));
    }
    return ids;
  };
  EXPECT_EQ(keys_of(*store).size(), 4u);
  const auto keys = keys_of(*store);
  store.reset();
  auto opened = services->Open(StorePath(), prompt);
  ASSERT_TRUE(opened.ok());
  // The order must be the same from a fresh state, with nothing remembered from the imports.
  EXPECT_EQ(order_of(*opened.value), ders);
  EXPECT_EQ(keys_of(*opened.value), keys);
}

}  // namespace
}  // namespace ardo::nss
