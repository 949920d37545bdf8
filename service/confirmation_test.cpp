// Confirmations of payments signed here with a key enrolled here (a request
// made with OpenSSL, the development root as CA): the kept parse of a
// certificate never outlives its validity or its revocation, its kept key
// refuses every signature but the right one, also from several threads at
// once, and every malformed answer spends the nonce.
#include "service/confirmation.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "service/enrolment.h"
#include "service/openssl_handles.h"
#include "service/test_store.h"

namespace ardo::service {
namespace {

const std::string kRoot = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root";

// SetUp enrols key_ for ann with a certificate valid for one day, and the tests then answer
// challenges as her. Enrolment and confirmation share one store and one clock, which a test moves
// by changing now_.
class ConfirmationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    authority_ =
        CertificateAuthority::Load(kRoot + "/root_ca.pem", kRoot + "/root_ca_key.pem", &error);
    ASSERT_TRUE(authority_) << error;
    Enrolment enrolment(*store_, *authority_, clock_, {.validity_days = 1});
    const EnrolmentResult issued = enrolment.Enrol(Request(enrolment.IssueCode("ann")));
    ASSERT_EQ(issued.outcome, EnrolmentOutcome::kIssued) << EnrolmentOutcomeText(issued.outcome);
    serial_ = issued.serial;
  }

  // A PKCS #10 request for CN=ann under key_, with `code` as its challenge password.
  std::string Request(const std::string& code) {
    RequestHandle request(X509_REQ_new());
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ann"), -1, -1, 0);
    // Added before X509_REQ_sign, because a request's signature covers its attributes and its
    // public key.
    X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                              reinterpret_cast<const unsigned char*>(code.data()),
                              static_cast<int>(code.size()));
    X509_REQ_set_pubkey(request.get(), key_.get());
    X509_REQ_sign(request.get(), key_.get(), EVP_sha1());
    BioHandle bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(bio.get(), request.get());
    return MemoryBioText(bio.get());
  }

  // CertSign's text for a challenge: the serial, then the SHA-1/RSA signature.
  std::string Sign(const std::string& message_base64) {
    // The signature is made over the decoded bytes, not over their Base64 text, since Confirm
    // verifies the stored message itself.
    const Bytes message = *FromBase64(message_base64);
    Bytes signed_bytes(8 + 128);
    // Writes the serial most significant byte first, with shifts of 56, 48 and so on down to 0,
    // the order in which Confirm puts it together.
    for (int i = 0; i < 8; ++i) {
      signed_bytes[static_cast<std::size_t>(i)] =
          static_cast<unsigned char>(serial_ >> (56 - 8 * i));
    }
    DigestContextHandle context(EVP_MD_CTX_new());
    // On input the room in the buffer, on output the signature's length; a 1024-bit key fills all
    // 128 bytes.
    std::size_t length = 128;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key_.get());
    EVP_DigestSign(context.get(), signed_bytes.data() + 8, &length, message.data(), message.size());
    return ToBase64(signed_bytes);
  }

  // The challenge is issued to `user`, but the answer carries ann's serial and is signed with her
  // key whatever the name.
  ConfirmationOutcome SignAndConfirm(const std::string& user = "ann") {
    const auto challenge = confirmation_.IssueChallenge(user, "EUR 1.00");
    return confirmation_.Confirm(challenge->nonce, Sign(challenge->message_base64)).outcome;
  }

  testing::ThrowawayStore store_;
  std::int64_t now_ = 1'900'000'000;
  // Reads now_ at each call, so a change of time reaches the copy held by confirmation_ too.
  // Members are initialised in the order declared, so this one and store_ must stay above
  // confirmation_.
  Clock clock_ = [this] { return now_; };
  std::optional<CertificateAuthority> authority_;
  // Confirm accepts only signatures of 128 bytes, which fixes the key at 1024 bits.
  PrivateKeyHandle key_{EVP_RSA_gen(1024)};
  std::uint64_t serial_ = 0;
  Confirmation confirmation_{*store_, clock_, 300};
};

TEST_F(ConfirmationTest, AKeptCertificateStillExpiresAndIsRevoked) {
  EXPECT_EQ(SignAndConfirm(), ConfirmationOutcome::kConfirmed);
  EXPECT_EQ(SignAndConfirm("bob"), ConfirmationOutcome::kUnknownCertificate)
      << "ann's certificate for bob's payment";
  // Two days on is past the one day of validity. The next challenge is issued after the jump, so
  // its nonce is fresh and only the certificate has expired.
  now_ += 2 * 24 * 3600;
  EXPECT_EQ(SignAndConfirm(), ConfirmationOutcome::kExpired);
  // Back within the validity, so that revocation is the only reason left to refuse.
  now_ -= 2 * 24 * 3600;
  ASSERT_TRUE(store_->RevokeCertificate(serial_));
  EXPECT_EQ(SignAndConfirm(), ConfirmationOutcome::kRevoked);
}

TEST_F(ConfirmationTest, TheKeptKeyRefusesEverySignatureButTheRightOne) {
  ASSERT_EQ(SignAndConfirm(), ConfirmationOutcome::kConfirmed) << "the certificate is kept now";
  // This challenge is never answered; it supplies a genuine signature by the right key over a
  // different message.
  const auto other = confirmation_.IssueChallenge("ann", "EUR 2.00");
  std::string of_another_payment = Sign(other->message_base64);
  const struct {
    const char* what;
    std::function<std::string(const std::string& signature)> change;
  } cases[] = {
      {"a bit of the signature flipped",
       [](const std::string& signature) {
         Bytes bytes = *FromBase64(signature);
         // The last byte belongs to the signature. The serial in front stays intact, so the answer
         // gets as far as the signature check and does not end as an unknown certificate.
         bytes.back() ^= 1;
         return ToBase64(bytes);
       }},
      {"the signature of another payment", [&](const std::string&) { return of_another_payment; }},
      {"the signature's bytes reversed",
       [](const std::string& signature) {
         Bytes bytes = *FromBase64(signature);
         // Starts at offset 8 to leave the serial as it is.
         std::reverse(bytes.begin() + 8, bytes.end());
         return ToBase64(bytes);
       }},
  };
  for (const auto& c : cases) {
    // A new challenge for each case, since the previous nonce was spent by its refused answer.
    const auto challenge = confirmation_.IssueChallenge("ann", "EUR 1.00");
    EXPECT_EQ(
        confirmation_.Confirm(challenge->nonce, c.change(Sign(challenge->message_base64))).outcome,
        ConfirmationOutcome::kBadSignature)
        << c.what;
  }
  EXPECT_EQ(SignAndConfirm(), ConfirmationOutcome::kConfirmed) << "and still the right one";
}

TEST_F(ConfirmationTest, TheKeptKeyChecksForSeveralThreadsAtOnce) {
  struct Signed {
    std::string nonce;
    std::string signature;
  };
  // All 4 * 25 = 100 challenges are issued and signed before a thread starts, so the threads run
  // nothing but Confirm, all with the same kept certificate.
  std::vector<std::vector<Signed>> work(4);
  for (auto& signatures : work) {
    for (int i = 0; i < 25; ++i) {
      const auto challenge = confirmation_.IssueChallenge("ann", "EUR 1.00");
      signatures.push_back({challenge->nonce, Sign(challenge->message_base64)});
    }
  }
  // One counter per thread: each writes only its own element, so no lock is needed, and the counts
  // are read after the threads have joined.
  std::vector<int> confirmed(work.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < work.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it; what is captured by reference
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (const Signed& item : work[t]) {
        confirmed[t] += confirmation_.Confirm(item.nonce, item.signature).outcome ==
                        ConfirmationOutcome::kConfirmed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int count : confirmed) EXPECT_EQ(count, 25);
}

// The answers fail at different steps: "not base64" at decoding, as a space is outside the
// alphabet; 135 bytes at the length test, one short of 136; and 136 bytes of 1 at the certificate
// lookup, with a well-formed serial.
TEST_F(ConfirmationTest, EveryMalformedAnswerSpendsTheNonce) {
  const struct {
    const char* what;
    std::string signature;
    ConfirmationOutcome outcome;
  } cases[] = {
      {"not Base64", "not base64", ConfirmationOutcome::kMalformed},
      {"too short", ToBase64(Bytes(135, 1)), ConfirmationOutcome::kMalformed},
      {"an unknown serial", ToBase64(Bytes(136, 1)), ConfirmationOutcome::kUnknownCertificate},
  };
  for (const auto& c : cases) {
    const auto challenge = confirmation_.IssueChallenge("ann", "EUR 1.00");
    EXPECT_EQ(confirmation_.Confirm(challenge->nonce, c.signature).outcome, c.outcome) << c.what;
    // The second answer is correctly signed for the same challenge, so it can be refused only
    // because the first one used up the nonce.
    EXPECT_EQ(confirmation_.Confirm(challenge->nonce, Sign(challenge->message_base64)).outcome,
              ConfirmationOutcome::kNonceRefused)
        << c.what;
  }
}

}  // namespace
}  // namespace ardo::service
