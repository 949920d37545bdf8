// Envelope logins on a throwaway store: what a refused login costs in scrypt
// work, known user or not, after the cost setting was raised; verifiers made
// again at the new cost; and the throttle holding guesses back before any
// check.
#include "service/envelope_login.h"

#include <gtest/gtest.h>

#include "service/test_envelopes.h"
#include "service/test_store.h"
#include "service/users.h"

namespace ardo::service {
namespace {

// Work is n * r * p: 8192 here and 32768 at the raised cost, far enough apart for the tests to
// tell which one was used.
constexpr ScryptCost kOldCost{1024, 8, 1};
constexpr ScryptCost kRaisedCost{4096, 8, 1};
constexpr std::string_view kClient = "192.0.2.1";

class EnvelopeLoginTest : public ::testing::Test {
 protected:
  // ann's verifier is made at the old cost and she has no digest form, so no sealing key is
  // needed.
  void SetUp() override {
    std::string error;
    keys_ = RsaKeyRing::LoadFrom(testing::kDevelopmentKeys, &error);
    ASSERT_TRUE(keys_) << error;
    settings_.scrypt_cost = kOldCost;
    store_->PutUser(MakeUserRecord("ann", "right", 0, nullptr, kOldCost));
  }
  // Made when the test has its settings, as a service starts.
  EnvelopeLogin& Login() {
    // The login copies settings_, so a test must change the settings before its first attempt;
    // later changes do not reach it.
    if (!login_) login_.emplace(*store_, *keys_, throttle_, clock_, settings_);
    return *login_;
  }
  // Plays the page: a fresh salt followed by the password, sealed with key 0, the index that LogIn
  // is given too.
  LoginResult Attempt(const std::string& user, const std::string& password,
                      std::string_view client = kClient) {
    const std::string salt = SaltIssuer(*store_, clock_, settings_).Issue();
    const Bytes salt_bytes = *FromHex(salt);
    const std::string envelope = testing::Seal(
        keys_->Key(0),
        testing::Block(testing::Join({salt_bytes, Bytes(password.begin(), password.end())})));
    return Login().LogIn(user, client, salt, EnvelopeForm::kSaltPassword, 0, envelope);
  }
  // The scrypt work one attempt does.
  std::uint64_t WorkOf(const std::string& user, const std::string& password) {
    // The difference of a running counter. The first attempt also constructs the login, so a
    // constructor that ran scrypt would upset the exact count.
    const std::uint64_t before = ScryptWorkDone();
    Attempt(user, password);
    return ScryptWorkDone() - before;
  }

  testing::ThrowawayStore store_;
  std::optional<RsaKeyRing> keys_;
  std::int64_t now_ = 1'900'000'000;
  Clock clock_ = [this] { return now_; };
  LoginThrottle throttle_{*store_, clock_};
  LoginSettings settings_;
  std::optional<EnvelopeLogin> login_;
};

// Both attempts cost 1024 * 8 * 1 = 8192 although the settings ask for more: a wrong password
// renews nothing, and the dummy starts from ann's stored cost.
TEST_F(EnvelopeLoginTest, AnUnknownUserCostsWhatAKnownUsersWrongPasswordDoesAfterTheCostRose) {
  settings_.scrypt_cost = kRaisedCost;
  const std::uint64_t known = WorkOf("ann", "wrong");
  EXPECT_EQ(known, kOldCost.n * kOldCost.r * kOldCost.p);
  EXPECT_EQ(WorkOf("nobody", "wrong"), known);
}

// The first login passes against the old verifier and replaces it; the second must pass against
// the replacement. After that, ann and an unknown user both cost 32768.
TEST_F(EnvelopeLoginTest, AGoodLoginMakesTheVerifierAgainAtTheSettingsCost) {
  settings_.scrypt_cost = kRaisedCost;
  ASSERT_EQ(Attempt("ann", "right").outcome, LoginOutcome::kAccepted);
  const auto cost = VerifierCost(store_->FindUser("ann")->password_verifier);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->n, kRaisedCost.n);
  EXPECT_EQ(Attempt("ann", "right").outcome, LoginOutcome::kAccepted) << "the new verifier holds";
  EXPECT_EQ(WorkOf("nobody", "wrong"), WorkOf("ann", "wrong")) << "the dummy follows";
}

TEST_F(EnvelopeLoginTest, GuessesAreHeldBackWithoutACheckOrTheSalt) {
  // Uses the throttle's own default limit, so the test holds if that number changes. Each of these
  // guesses must still reach the check and be refused.
  for (int i = 0; i < ThrottleLimits().free_failures; ++i) {
    ASSERT_EQ(Attempt("ann", "guess" + std::to_string(i)).outcome, LoginOutcome::kRefused);
  }
  // Taken after the guesses, so an equal count later shows that the held-back attempt did no
  // scrypt work, even with the right password.
  const std::uint64_t before = ScryptWorkDone();
  const LoginResult held = Attempt("ann", "right");
  EXPECT_EQ(held.outcome, LoginOutcome::kThrottled);
  EXPECT_EQ(held.retry_after_s, 1);
  EXPECT_EQ(ScryptWorkDone(), before) << "no scrypt for a held-back attempt";
  // Failures from one address do not hold the user back at another, so a guesser cannot lock ann
  // out everywhere.
  EXPECT_EQ(Attempt("ann", "right", "198.51.100.1").outcome, LoginOutcome::kAccepted)
      << "ann from an address that never failed for her";
  // One second is the wait just reported in retry_after_s.
  now_ += 1;
  EXPECT_EQ(Attempt("ann", "right").outcome, LoginOutcome::kAccepted) << "after the wait";
}

}  // namespace
}  // namespace ardo::service
