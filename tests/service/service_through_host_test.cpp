// The service library taking in what the plug-ins make, played through
// ardo-host: envelope and digest logins of every form, enrolment of a
// request GetCSR made, and confirmation of a payment CertSign signed.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>

#include "service/confirmation.h"
#include "service/digest_login.h"
#include "service/enrolment.h"
#include "service/envelope_login.h"
#include "service/sqlite_store.h"
#include "service/users.h"
#include "tests/keychain/test_ca.h"
#include "tests/service/host_pages.h"

namespace ardo::service {
namespace {

using testing::CertificatePage;
using testing::PasswordPage;
using testing::TemporaryDirectory;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";
const std::string kPassword = "Sesame 42!";
constexpr std::string_view kClient = "192.0.2.1";

// Takes only numbers that DigestFormOf knows, as the tests do with 1 to 3: the result is
// dereferenced without a check.
DigestForm Form(int number) { return *DigestFormOf(number); }

// A service on a throwaway store with the development keys and root, and a
// clock the test moves.
class ServiceWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store has to be opened before the throttle is made, because the throttle is built on it.
    store_ = SqliteStore::Open(folder_.path() + "/service.db", SqliteStore::Creation::kCreate);
    // The limit of 1000 free failures is far above what a test here reaches, so a refusal always
    // shows its own cause and never a hold for too many tries.
    throttle_.emplace(*store_, clock_, ThrottleLimits{.free_failures = 1000});
    std::string error;
    keys_ = RsaKeyRing::Load(RsaKeyRing::FilesIn(kFixtures + "/development-keys"), &error);
    // Fatal on purpose: the helpers below dereference the key ring and the authority without
    // looking.
    ASSERT_TRUE(keys_) << error;
    authority_ =
        CertificateAuthority::Load(kFixtures + "/development-root/root_ca.pem",
                                   kFixtures + "/development-root/root_ca_key.pem", &error);
    ASSERT_TRUE(authority_) << error;
    settings_.scrypt_cost = {1024, 8, 1};  // cheap for tests; the default is 2^14
  }

  // A digest_form of 0 is used for the users who log in by envelope only. The digest secret is
  // sealed with the same key that Digests() hands to the login, without which the login could not
  // open it again.
  void AddUser(const std::string& name, const std::string& password, int digest_form = 0) {
    store_->PutUser(
        MakeUserRecord(name, password, digest_form, &*sealing_key_, settings_.scrypt_cost));
  }
  // Builds a new login object at each call, over the shared store, throttle and clock. What one
  // login records, such as a machine, is there for the next, and a test that changes settings_
  // calls this again afterwards.
  EnvelopeLogin Envelopes() {
    return EnvelopeLogin(*store_, *keys_, *throttle_, clock_, settings_);
  }
  DigestLogin Digests() {
    return DigestLogin(*store_, *sealing_key_, *throttle_, clock_, settings_);
  }
  // The issuer is gone when this returns. The salt lives on in the store, which is how a login
  // object made earlier or later can find it and use it up.
  std::string Salt() { return SaltIssuer(*store_, clock_, settings_).Issue(); }

  // An envelope of `form` made here under key `index`'s public half, with
  // `payload` as it stands (for machines and layouts a real box cannot give).
  std::string ForgedEnvelope(int index, const Bytes& payload) {
    // Builds the PKCS #1 v1.5 encryption block by hand: 0, 2, non-zero filler, a 0 as separator,
    // then the payload at the very end. A payload of 30 bytes puts the separator at index 97 and
    // fills 98 to 127. The format wants at least eight filler bytes, so a payload may have at most
    // 117.
    Bytes block(128, 0x55);
    block[0] = 0;
    block[1] = 2;
    block[127 - payload.size()] = 0;
    std::copy(payload.begin(), payload.end(), block.end() - static_cast<long>(payload.size()));
    KeyContextHandle context(EVP_PKEY_CTX_new(keys_->Key(index), nullptr));
    Bytes sealed(128);
    std::size_t length = sealed.size();
    EVP_PKEY_encrypt_init(context.get());
    // The block is padded already, so OpenSSL must encrypt it as it stands. Its leading zero byte
    // keeps its value below the 1024-bit modulus, as raw RSA requires.
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING);
    EVP_PKEY_encrypt(context.get(), sealed.data(), &length, block.data(), block.size());
    return ToHex(sealed);
  }

  // Declared first and so destroyed last: the store closes its database before the folder under it
  // is removed.
  TemporaryDirectory folder_;
  std::unique_ptr<SqliteStore> store_;
  std::optional<RsaKeyRing> keys_;
  std::optional<CertificateAuthority> authority_;
  std::optional<SealingKey> sealing_key_ = SealingKey::FromBytes(RandomBytes(32));
  // A fixed start in Unix seconds, so that lifetimes do not depend on when the tests run. The
  // clock reads this member at each call, so moving it takes effect at once for objects that
  // already exist.
  std::int64_t now_ = 1'900'000'000;
  Clock clock_ = [this] { return now_; };
  LoginSettings settings_;
  // These tests refuse many logins in a row: the throttle lets them all in.
  std::optional<LoginThrottle> throttle_;
};

// Compares all that a caller could tell apart: the outcome, the machine flag and the session. Two
// refusals with the same outcome but another flag do not count as the same.
bool SameRefusal(const LoginResult& a, const LoginResult& b) {
  return a.outcome == b.outcome && a.new_machine == b.new_machine && a.session == b.session;
}

TEST_F(ServiceWorld, EnvelopeLoginsOfEveryFormAcceptTheRightPasswordOnceAndNothingElse) {
  AddUser("ann", kPassword);
  // This user's password is empty. If an envelope that fails to open were treated as holding an
  // empty password, this account would let it in; three of the attempts below try that.
  AddUser("nil", "");
  PasswordPage page(kPassword);
  EnvelopeLogin login = Envelopes();
  // A default LoginResult stands for the one plain refusal that each faulty attempt must equal.
  const LoginResult refused{};
  for (int form = 1; form <= 3; ++form) {
    SCOPED_TRACE(form);
    const auto as_form = static_cast<EnvelopeForm>(form);
    // Keys 3, 6 and 9, so that each form runs under a key of its own and key + 1 below is still a
    // valid index.
    const int key = 3 * form;
    std::string salt = Salt();
    const std::string envelope = page.Envelope(form, salt, key);
    const LoginResult accepted = login.LogIn("ann", kClient, salt, as_form, key, envelope);
    EXPECT_EQ(accepted.outcome, LoginOutcome::kAccepted);
    EXPECT_EQ(accepted.session.size(), 64u);
    EXPECT_EQ(login.LogIn("ann", kClient, salt, as_form, key, envelope).outcome,
              LoginOutcome::kSaltRefused)
        << "replayed salt";

    salt = Salt();
    const std::string late = page.Envelope(form, salt, key);
    // Moves the clock by exactly the lifetime, not one second more: a salt is already expired at
    // its issue time plus salt_lifetime_s.
    now_ += settings_.salt_lifetime_s;
    EXPECT_EQ(login.LogIn("ann", kClient, salt, as_form, key, late).outcome,
              LoginOutcome::kSaltRefused)
        << "expired salt";

    // Every other fault gets one and the same answer.
    std::string tampered = page.Envelope(form, salt = Salt(), key);
    // Puts another hexadecimal digit in place of this one, so the text still decodes and the fault
    // only shows when the envelope is opened.
    tampered[100] = tampered[100] == '0' ? '1' : '0';
    // A salt that is valid and unspent, but not the one the login names. The refusal must
    // therefore come from comparing the salt inside the envelope with the one sent beside it.
    const std::string other_salt = Salt();
    struct Attempt {
      const char* what;
      std::string user;
      std::string salt;
      EnvelopeForm form;
      int key;
      std::string envelope;
    };
    // The attempts are only gathered here and sent in the loop further down. Each has a fresh salt
    // of its own, since a spent one would end in kSaltRefused and hide the fault being tried.
    std::vector<Attempt> attempts;
    attempts.push_back({"tampered", "ann", salt, as_form, key, tampered});
    page.Retype("Sesame 43!");
    salt = Salt();
    attempts.push_back(
        {"wrong password", "ann", salt, as_form, key, page.Envelope(form, salt, key)});
    // The right password goes back in at once, so that each of the next attempts has just one
    // thing wrong with it.
    page.Retype(kPassword);
    salt = Salt();
    attempts.push_back(
        {"another salt inside", "ann", salt, as_form, key, page.Envelope(form, other_salt, key)});
    salt = Salt();
    // form % 3 + 1 turns 1, 2, 3 into 2, 3, 1: always a valid form, and never the one the envelope
    // was made in.
    attempts.push_back({"wrong layout", "ann", salt, static_cast<EnvelopeForm>(form % 3 + 1), key,
                        page.Envelope(form, salt, key)});
    salt = Salt();
    attempts.push_back(
        {"another key", "ann", salt, as_form, key + 1, page.Envelope(form, salt, key)});
    salt = Salt();
    attempts.push_back({"unknown user", "bob", salt, as_form, key, page.Envelope(form, salt, key)});
    salt = Salt();
    attempts.push_back({"not hexadecimal", "ann", salt, as_form, key, std::string(256, 'Z')});
    // A malformed block opens to no password: never the empty password.
    salt = Salt();
    attempts.push_back({"empty password, wrong layout", "nil", salt,
                        static_cast<EnvelopeForm>(form % 3 + 1), key,
                        page.Envelope(form, salt, key)});
    salt = Salt();
    attempts.push_back(
        {"empty password, not hexadecimal", "nil", salt, as_form, key, std::string(256, 'Z')});
    salt = Salt();
    // Sends the envelope that was altered for ann above. It does not open properly, and that must
    // not count as a match for the empty password.
    attempts.push_back({"empty password, tampered", "nil", salt, as_form, key, tampered});
    for (const Attempt& attempt : attempts) {
      const LoginResult result = login.LogIn(attempt.user, kClient, attempt.salt, attempt.form,
                                             attempt.key, attempt.envelope);
      EXPECT_TRUE(SameRefusal(result, refused)) << attempt.what;
    }
  }
}

TEST_F(ServiceWorld, MachinesAreRecordedAndANewOneIsFlaggedOrRefusedByPolicy) {
  AddUser("ann", kPassword);
  PasswordPage page(kPassword);
  std::string salt = Salt();
  LoginResult first = Envelopes().LogIn("ann", kClient, salt, EnvelopeForm::kSaltMachinePassword, 0,
                                        page.Envelope(2, salt, 0));
  EXPECT_EQ(first.outcome, LoginOutcome::kAccepted);
  EXPECT_TRUE(first.new_machine) << "the first machine is new";
  salt = Salt();
  // Sent as form 3 while the machine was recorded through form 2, and by a new login object, so
  // the machine must be found in the store under the same name.
  LoginResult again = Envelopes().LogIn("ann", kClient, salt, EnvelopeForm::kMachineSaltPassword, 0,
                                        page.Envelope(3, salt, 0));
  EXPECT_EQ(again.outcome, LoginOutcome::kAccepted);
  EXPECT_FALSE(again.new_machine) << "forms 2 and 3 name the same machine";

  // Another machine: its identifiers in a form-3 payload made here.
  auto other_machine = [&](const std::string& salt_hex) {
    // The form 3 order is machine, salt, password. After the leading 1, 0 come the 14 bytes that
    // name the machine: eight nines, then 1 to 6. The check at the end of the test looks for the
    // same 14 bytes in hexadecimal.
    Bytes payload = {1, 0, 9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6};
    const Bytes salt_bytes = *FromHex(salt_hex);
    payload.insert(payload.end(), salt_bytes.begin(), salt_bytes.end());
    payload.insert(payload.end(), kPassword.begin(), kPassword.end());
    // Sealed under key 1, so the logins that use this envelope have to name key index 1.
    return ForgedEnvelope(1, payload);
  };
  salt = Salt();
  LoginResult flagged = Envelopes().LogIn("ann", kClient, salt, EnvelopeForm::kMachineSaltPassword,
                                          1, other_machine(salt));
  EXPECT_EQ(flagged.outcome, LoginOutcome::kAccepted);
  EXPECT_TRUE(flagged.new_machine);

  // Set before the next Envelopes() call, which builds its login with the new policy.
  settings_.machine_policy = MachinePolicy::kRefuse;
  // Machines are kept per user. Ann has used this box before, but for bob it is the first, and a
  // user without any machine could never log in if the policy refused that one too.
  AddUser("bob", kPassword);
  salt = Salt();
  EXPECT_EQ(Envelopes()
                .LogIn("bob", kClient, salt, EnvelopeForm::kSaltMachinePassword, 0,
                       page.Envelope(2, salt, 0))
                .outcome,
            LoginOutcome::kAccepted)
      << "a user's first machine is admitted";
  salt = Salt();
  // The password, salt and layout are all right here, so only the policy can refuse, and the
  // outcome says so instead of the plain refusal.
  const LoginResult refused = Envelopes().LogIn(
      "bob", kClient, salt, EnvelopeForm::kMachineSaltPassword, 1, other_machine(salt));
  EXPECT_EQ(refused.outcome, LoginOutcome::kNewMachineRefused);
  EXPECT_TRUE(refused.session.empty());
  // A refused machine must not be recorded, or the same login would get in at the second try.
  EXPECT_FALSE(store_->IsKnownMachine("bob", "0909090909090909010203040506"));
}

TEST_F(ServiceWorld, DigestLoginsOfEveryFormAcceptOnlyTheRightPasswordForTheUsersForm) {
  PasswordPage page(kPassword);
  DigestLogin login = Digests();
  for (int form = 1; form <= 3; ++form) {
    SCOPED_TRACE(form);
    const std::string user = "user" + std::to_string(form);
    // Each user is stored for one digest form only, so every round of the loop needs a user of its
    // own.
    AddUser(user, kPassword, form);
    std::string salt = Salt();
    const std::string digest = page.Digest(form, salt);
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form), digest).outcome,
              LoginOutcome::kAccepted);
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form), digest).outcome,
              LoginOutcome::kSaltRefused);
    salt = Salt();
    const std::string late = page.Digest(form, salt);
    now_ += settings_.salt_lifetime_s + 1;
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form), late).outcome,
              LoginOutcome::kSaltRefused);

    salt = Salt();
    // The digest is correct for the form it is sent as, made with the right password and salt. It
    // is refused because the user was stored with another form: user1 sends form 2, user3 sends
    // form 1.
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form % 3 + 1), page.Digest(form % 3 + 1, salt))
                  .outcome,
              LoginOutcome::kRefused)
        << "a form the user does not have";
    page.Retype("Sesame 43!");
    salt = Salt();
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form), page.Digest(form, salt)).outcome,
              LoginOutcome::kRefused);
    page.Retype(kPassword);
    // Both salts are valid and unspent. The digest is made over the first and sent with the
    // second, so only the mismatch can cause the refusal.
    const std::string first_salt = Salt();
    salt = Salt();
    EXPECT_EQ(login.LogIn(user, kClient, salt, Form(form), page.Digest(form, first_salt)).outcome,
              LoginOutcome::kRefused)
        << "the digest of another salt";
  }
  const auto record = store_->FindUser("user1");
  ASSERT_TRUE(record);
  // Copied into a string so that the sealed bytes can be searched for the password's text.
  const std::string sealed(record->sealed_digest_secret.begin(),
                           record->sealed_digest_secret.end());
  EXPECT_EQ(sealed.find(kPassword), std::string::npos) << "never in the clear";
  EXPECT_EQ(record->password_verifier.find(kPassword), std::string::npos);
}

// A request with the challenge password twice, which OpenSSL will not make:
// one made with a challenge password and an unstructured name of the same
// value, the second attribute's identifier turned into the first's (the two
// differ in their last byte), and signed again.
std::string RequestWithTwoChallengePasswords(const std::string& user, const std::string& code) {
  // 1024 bits is the size the enrolment accepts. With a larger key the request would end in
  // kBadKey and the doubled attribute would not be what is tested.
  PrivateKeyHandle key(EVP_RSA_gen(1024));
  RequestHandle request(X509_REQ_new());
  X509_NAME* name = X509_REQ_get_subject_name(request.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(user.c_str()), -1, -1, 0);
  for (int nid : {NID_pkcs9_challengePassword, NID_pkcs9_unstructuredName}) {
    X509_REQ_add1_attr_by_NID(request.get(), nid, MBSTRING_ASC,
                              reinterpret_cast<const unsigned char*>(code.c_str()), -1);
  }
  X509_REQ_set_pubkey(request.get(), key.get());
  X509_REQ_sign(request.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509_REQ(request.get(), &der);
  if (length <= 0) return "";
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  const Bytes unstructured_name = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x09, 0x02};
  const auto at =
      std::search(bytes.begin(), bytes.end(), unstructured_name.begin(), unstructured_name.end());
  EXPECT_NE(at, bytes.end());
  // Index 10 is the last of the eleven bytes found. Changing a byte in place keeps all lengths in
  // the DER as they were, so the request can still be parsed.
  if (at != bytes.end()) *(at + 10) = 0x07;  // challengePassword
  const unsigned char* read = bytes.data();
  RequestHandle doubled(d2i_X509_REQ(nullptr, &read, static_cast<long>(bytes.size())));
  EXPECT_TRUE(doubled);
  if (!doubled) return "";
  // The edit changed bytes that the first signature covers. Without a new one the request would be
  // refused as kBadSignature instead of kBadAttributes.
  X509_REQ_sign(doubled.get(), key.get(), EVP_sha256());
  BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), doubled.get());
  return MemoryBioText(bio.get());
}

// Adds enrolment and confirmation on the same store and clock, so that a certificate issued by one
// is known to the other, and a test can revoke it directly in the store.
class CertificateWorld : public ServiceWorld {
 protected:
  Enrolment Enrolments() { return Enrolment(*store_, *authority_, clock_, {}); }
  // A nonce lives for 300 seconds of the test's clock.
  Confirmation Confirmations() { return Confirmation(*store_, clock_, 300); }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() + "/" + name) << text;
  }
  std::string Path(const std::string& name) { return folder_.path() + "/" + name; }
};

TEST_F(CertificateWorld, EnrolAndConfirmAPaymentEndToEnd) {
  CertificatePage page;
  Enrolment enrolment = Enrolments();
  const std::string code = enrolment.IssueCode("ann");
  EXPECT_EQ(code.size(), Enrolment::kCodeLength);
  const std::string request = page.Request("C=DE, O=Ardo, CN=ann, E=ann@ardo.example", code);
  ASSERT_EQ(request.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  const EnrolmentResult issued = enrolment.Enrol(request);
  ASSERT_EQ(issued.outcome, EnrolmentOutcome::kIssued) << EnrolmentOutcomeText(issued.outcome);
  EXPECT_NE(issued.serial, 0u);
  // The request is unchanged and still well signed; what stops it is that its code was spent by
  // the first enrolment.
  EXPECT_EQ(enrolment.Enrol(request).outcome, EnrolmentOutcome::kCodeRefused) << "reused code";
  EXPECT_EQ(page.Call("ImportCert", {issued.certificate_pem}), 1) << "the plug-in's root signed it";
  const std::string serial = std::to_string(issued.serial);
  EXPECT_EQ(page.Call("IsCertExist", {serial}), 1);

  Confirmation confirmation = Confirmations();
  // The challenge is tied to a user and a payment. The nonce leads back to both, which is why
  // Confirm needs no more than the nonce and the signature.
  auto challenge = confirmation.IssueChallenge("ann", "EUR 120.00 to Example Shop");
  ASSERT_TRUE(challenge);
  const std::string signature = page.Sign(serial, challenge->message_base64);
  const ConfirmationResult confirmed = confirmation.Confirm(challenge->nonce, signature);
  EXPECT_EQ(confirmed.outcome, ConfirmationOutcome::kConfirmed)
      << ConfirmationOutcomeText(confirmed.outcome);
  EXPECT_EQ(confirmed.payment, "EUR 120.00 to Example Shop");
  EXPECT_EQ(confirmed.serial, issued.serial);
  EXPECT_EQ(confirmation.Confirm(challenge->nonce, signature).outcome,
            ConfirmationOutcome::kNonceRefused)
      << "replayed nonce";

  // Each case from here on opens its own challenge. With a nonce used before, it would end in
  // kNonceRefused and not reach the check it is meant for.
  challenge = confirmation.IssueChallenge("ann", "EUR 1.00");
  std::string tampered = page.Sign(serial, challenge->message_base64);
  tampered[100] = tampered[100] == 'A' ? 'B' : 'A';
  EXPECT_EQ(confirmation.Confirm(challenge->nonce, tampered).outcome,
            ConfirmationOutcome::kBadSignature);
  challenge = confirmation.IssueChallenge("ann", "EUR 2.00");
  // The signature made over this is genuine, by a valid certificate of the right user, but the
  // signed bytes are not those of the challenge.
  const std::string other_message = ToBase64(Bytes{'x'});
  EXPECT_EQ(confirmation.Confirm(challenge->nonce, page.Sign(serial, other_message)).outcome,
            ConfirmationOutcome::kBadSignature)
      << "a signature over other bytes";
  // The challenge belongs to bob while the signature is ann's. A certificate counts only for its
  // own user, and for bob this one is as good as unknown.
  challenge = confirmation.IssueChallenge("bob", "EUR 3.00");
  EXPECT_EQ(
      confirmation.Confirm(challenge->nonce, page.Sign(serial, challenge->message_base64)).outcome,
      ConfirmationOutcome::kUnknownCertificate)
      << "ann's certificate for bob's payment";
  challenge = confirmation.IssueChallenge("ann", "EUR 4.00");
  EXPECT_EQ(confirmation.Confirm(challenge->nonce, "not base64").outcome,
            ConfirmationOutcome::kMalformed);

  // A certificate of the same root, but not issued by this service.
  const std::string second = page.Request("CN=ann", "no-code");
  WriteFile("second.csr", second);
  int status = -1;
  testing::RunCommand("openssl x509 -req -in '" + Path("second.csr") + "' -CA '" + kFixtures +
                          "/development-root/root_ca.pem' -CAkey '" + kFixtures +
                          "/development-root/root_ca_key.pem' -set_serial 4242 -days 30 -out '" +
                          Path("foreign.pem") + "' 2>&1",
                      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(page.Call("ImportCert", {testing::ReadFile(Path("foreign.pem"))}), 1);
  challenge = confirmation.IssueChallenge("ann", "EUR 5.00");
  EXPECT_EQ(
      confirmation.Confirm(challenge->nonce, page.Sign("4242", challenge->message_base64)).outcome,
      ConfirmationOutcome::kUnknownCertificate);

  // Past the certificate's validity (365 days from its issue), then back.
  now_ += 366 * 86400;
  // Opened after the clock was moved: a nonce from before would be long past its 300 seconds, and
  // the test would see kNonceRefused instead of kExpired.
  challenge = confirmation.IssueChallenge("ann", "EUR 5.50");
  EXPECT_EQ(
      confirmation.Confirm(challenge->nonce, page.Sign(serial, challenge->message_base64)).outcome,
      ConfirmationOutcome::kExpired);
  // Back inside the validity, so that the revocation below is the only thing wrong with the
  // certificate.
  now_ -= 366 * 86400;

  ASSERT_TRUE(store_->RevokeCertificate(issued.serial));
  challenge = confirmation.IssueChallenge("ann", "EUR 6.00");
  EXPECT_EQ(
      confirmation.Confirm(challenge->nonce, page.Sign(serial, challenge->message_base64)).outcome,
      ConfirmationOutcome::kRevoked);
  now_ += 301;
  EXPECT_EQ(confirmation.Confirm(challenge->nonce, signature).outcome,
            ConfirmationOutcome::kNonceRefused);
  EXPECT_EQ(page.Call("DelCert", {serial}), 1);
}

TEST_F(CertificateWorld, RequestsAreCheckedBeforeTheCodeIsSpent) {
  CertificatePage page;
  Enrolment enrolment = Enrolments();
  // This one code goes through all the faulty requests and is then accepted near the end of the
  // test. That last success proves that none of the refusals spent it.
  std::string code = enrolment.IssueCode("ann");
  EXPECT_EQ(enrolment.Enrol(page.Request("CN=bob", code)).outcome, EnrolmentOutcome::kBadSubject);
  EXPECT_EQ(enrolment.Enrol(page.Request("O=Ardo", code)).outcome, EnrolmentOutcome::kBadSubject)
      << "no common name (the plug-in writes XX)";
  EXPECT_EQ(enrolment.Enrol(page.Request("CN=ann", "WRONGCODE")).outcome,
            EnrolmentOutcome::kCodeRefused);

  std::string request = page.Request("CN=ann", code);
  // Flip one bit inside the signature (the last Base64 line before the footer).
  const std::size_t footer = request.find("-----END");
  // The new character is still a Base64 letter, so the request can be decoded and fails at its
  // signature, not as malformed text.
  request[footer - 10] = request[footer - 10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(enrolment.Enrol(request).outcome, EnrolmentOutcome::kBadSignature);
  EXPECT_EQ(enrolment.Enrol("-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n").outcome,
            EnrolmentOutcome::kMalformed);

  // Requests from openssl req: accepted with the plain layout; refused with
  // an extension request, another key size or another exponent.
  auto openssl_request = [&](const std::string& key_options, const std::string& extra,
                             const std::string& subject = "CN=ann\nO=Ardo\n") {
    WriteFile("req.cnf", "[req]\ndistinguished_name=dn\nattributes=attrs\nprompt=no\n[dn]\n" +
                             subject + "[attrs]\nchallengePassword=" + code + "\n" + extra);
    int status = -1;
    testing::RunCommand("openssl req -new -newkey " + key_options + " -nodes -keyout '" +
                            Path("req.key") + "' -config '" + Path("req.cnf") + "' -out '" +
                            Path("req.pem") + "' 2>&1",
                        &status);
    EXPECT_EQ(status, 0);
    return testing::ReadFile(Path("req.pem"));
  };
  EXPECT_EQ(enrolment.Enrol(openssl_request("rsa:2048", "")).outcome, EnrolmentOutcome::kBadKey);
  EXPECT_EQ(enrolment.Enrol(openssl_request("rsa:1024 -pkeyopt rsa_keygen_pubexp:3", "")).outcome,
            EnrolmentOutcome::kBadKey);
  EXPECT_EQ(enrolment.Enrol(openssl_request("rsa:1024", "unstructuredAddress=somewhere\n")).outcome,
            EnrolmentOutcome::kBadAttributes);
  EXPECT_EQ(enrolment.Enrol(RequestWithTwoChallengePasswords("ann", code)).outcome,
            EnrolmentOutcome::kBadAttributes);
  // OpenSSL's settings format ignores what stands before the first dot of a field name. The
  // prefixes 0. and 1. thus give two CN entries, where a repeated plain CN would leave only one.
  EXPECT_EQ(enrolment.Enrol(openssl_request("rsa:1024", "", "0.CN=ann\n1.CN=ann\n")).outcome,
            EnrolmentOutcome::kBadSubject)
      << "two common names";
  EXPECT_EQ(enrolment.Enrol(openssl_request("rsa:1024", "", "CN=ann\nDC=example\n")).outcome,
            EnrolmentOutcome::kBadSubject)
      << "a name attribute outside the list";
  // The plain layout with 1024 bits is accepted, so the refusals above come from what was varied
  // and not from the openssl program. It also spends the code.
  const EnrolmentResult issued = enrolment.Enrol(openssl_request("rsa:1024", ""));
  EXPECT_EQ(issued.outcome, EnrolmentOutcome::kIssued) << EnrolmentOutcomeText(issued.outcome);
  now_ += 601;
  // A new code is needed, because the old one is spent and could not show expiry. Once 601 seconds
  // have passed it is refused, though it was never used.
  code = enrolment.IssueCode("ann");
  now_ += 601;
  EXPECT_EQ(enrolment.Enrol(page.Request("CN=ann", code)).outcome, EnrolmentOutcome::kCodeRefused)
      << "expired code";
}

}  // namespace
}  // namespace ardo::service
