// Digest logins on a throwaway store: every refusal counts for the throttle
// and a held-back attempt keeps its salt; the digests of each form as the
// page computes them.
#include "service/digest_login.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "service/test_store.h"
#include "service/users.h"

namespace ardo::service {
namespace {

// From a range reserved for documentation. All attempts share it, so their failures add up for one
// user and client.
constexpr std::string_view kClient = "192.0.2.1";

Bytes Sha1(const Bytes& message) {
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(message.data(), message.size(), digest.data());
  return digest;
}

Bytes Concatenated(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

WipedBuffer<unsigned char> Wiped(const std::string& text) {
  auto bytes = NewWipedBytes(text.size());
  std::copy(text.begin(), text.end(), bytes.data());
  return bytes;
}

// The expected values come straight from OpenSSL, not from the code under test. The salt's first
// byte is K = 3, so "key" is the HMAC key and the two 9s only lengthen the salt.
TEST(DigestForms, EachFormIsTheDigestThePageComputes) {
  const std::string password = "Sesame";
  const Bytes password_bytes(password.begin(), password.end());
  Bytes salt = {3, 'k', 'e', 'y', 9, 9};
  Bytes md5(16);
  EVP_Digest(password.data(), password.size(), md5.data(), nullptr, EVP_md5(), nullptr);
  Bytes hmac(16);
  HMAC(EVP_md5(), "key", 3, password_bytes.data(), password_bytes.size(), hmac.data(), nullptr);
  const struct {
    DigestForm form;
    Bytes expected;
  } cases[] = {{DigestForm::kSha1Password, Sha1(Concatenated(salt, password_bytes))},
               {DigestForm::kSha1Md5, Sha1(Concatenated(salt, md5))},
               {DigestForm::kSha1HmacMd5, Sha1(Concatenated(salt, hmac))}};
  // The secret goes through DigestSecretFor, so the two functions are tested as the pair they are
  // in use.
  for (const auto& c : cases) {
    EXPECT_EQ(ExpectedDigest(c.form, salt, DigestSecretFor(c.form, password)), c.expected)
        << static_cast<int>(c.form);
  }
  salt[0] = 0;
  EXPECT_TRUE(ExpectedDigest(DigestForm::kSha1HmacMd5, salt, Wiped(password)).empty())
      << "no key in the salt";
  // Five bytes follow the first one, so 6 is the smallest K that is too long.
  salt[0] = 6;
  EXPECT_TRUE(ExpectedDigest(DigestForm::kSha1HmacMd5, salt, Wiped(password)).empty())
      << "a key longer than the salt";
  // 0 and 4 are the neighbours just outside the valid numbers 1 to 3.
  EXPECT_FALSE(DigestFormOf(0));
  EXPECT_FALSE(DigestFormOf(4));
}

class DigestLoginTest : public ::testing::Test {
 protected:
  // The 2 is the number of kSha1Md5, the one digest form ann can log in with.
  void SetUp() override {
    store_->PutUser(MakeUserRecord("ann", "right", 2, &*sealing_key_, {1024, 8, 1}));
  }
  // A separate issuer from the one inside login_; its salts are accepted there because both work
  // on the same store.
  std::string Salt() { return SaltIssuer(*store_, clock_, settings_).Issue(); }
  // Plays the page's part for form 2. The salt must be valid hexadecimal, as the result of FromHex
  // is used unchecked.
  std::string Digest(const std::string& salt, const std::string& password) {
    return ToHex(ExpectedDigest(DigestForm::kSha1Md5, *FromHex(salt),
                                DigestSecretFor(DigestForm::kSha1Md5, password)));
  }

  // The order matters: login_ keeps references to the store, the key and the throttle, so it comes
  // last. clock_ reads now_ through `this`, so changing now_ moves the time for every copy of the
  // clock.
  testing::ThrowawayStore store_;
  std::optional<SealingKey> sealing_key_ = SealingKey::FromBytes(RandomBytes(32));
  std::int64_t now_ = 1'900'000'000;
  Clock clock_ = [this] { return now_; };
  LoginThrottle throttle_{*store_, clock_};
  LoginSettings settings_;
  DigestLogin login_{*store_, *sealing_key_, throttle_, clock_, settings_};
};

// The five refusals use up what the throttle lets pass. If one kind did not count, the sixth
// attempt, which has the right password, would be accepted instead of held back.
TEST_F(DigestLoginTest, EveryKindOfRefusalCountsAndAHeldBackAttemptKeepsItsSalt) {
  std::string salt;
  const struct {
    const char* what;
    std::string user;
    DigestForm form;
    std::string digest;
  } refusals[] = {
      {"wrong password", "ann", DigestForm::kSha1Md5, Digest(salt = Salt(), "wrong")},
      {"unknown user", "nobody", DigestForm::kSha1Md5, Digest(Salt(), "right")},
      {"a form ann does not have", "ann", DigestForm::kSha1Password, std::string(40, '0')},
      {"not hexadecimal", "ann", DigestForm::kSha1Md5, std::string(40, 'Z')},
      {"too short", "ann", DigestForm::kSha1Md5, "00"},
  };
  for (const auto& refusal : refusals) {
    // Each attempt gets a fresh salt, since a spent one would end in kSaltRefused and not reach
    // the digest check.
    EXPECT_EQ(login_.LogIn(refusal.user, kClient, Salt(), refusal.form, refusal.digest).outcome,
              LoginOutcome::kRefused)
        << refusal.what;
  }
  salt = Salt();
  const LoginResult held =
      login_.LogIn("ann", kClient, salt, DigestForm::kSha1Md5, Digest(salt, "right"));
  EXPECT_EQ(held.outcome, LoginOutcome::kThrottled);
  EXPECT_EQ(held.retry_after_s, 1);
  // Exactly the retry_after_s reported above. The same salt is sent again, so acceptance shows
  // that the held-back attempt did not spend it.
  now_ += 1;
  EXPECT_EQ(login_.LogIn("ann", kClient, salt, DigestForm::kSha1Md5, Digest(salt, "right")).outcome,
            LoginOutcome::kAccepted);
}

}  // namespace
}  // namespace ardo::service
