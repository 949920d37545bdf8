// Salts: issued without writing anything, good once at any instance that
// holds the same key, refused once expired, altered or made under another key;
// their MAC is OpenSSL's own HMAC-SHA-256 under the key derived from the secret.
#include "service/salts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>

#include "service/test_store.h"

namespace ardo::service {
namespace {

// Issuers made here share one store, key and clock, like instances of one site. The clock reads
// now_ at each call, so a test moves time for existing issuers by assigning to it.
class SaltsTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_.salt_key = SaltKey::DerivedFrom(kSecret, sizeof kSecret); }
  SaltIssuer Issuer() { return SaltIssuer(*store_, clock_, settings_); }

  static constexpr unsigned char kSecret[32] = {7, 7, 7};
  testing::ThrowawayStore store_;
  LoginSettings settings_;
  std::int64_t now_ = 1'900'000'000;
  Clock clock_ = [this] { return now_; };
};

TEST_F(SaltsTest, IssuingWritesNothingAndEachSaltIsGoodOnceAtAnyIssuerOfTheKey) {
  SaltIssuer here = Issuer();
  SaltIssuer there = Issuer();  // another instance of the same site
  const std::string salt = here.Issue();
  ASSERT_EQ(salt.size(), 2 * kSaltLength);
  EXPECT_EQ(salt.substr(0, 2), "10") << "the first byte stays 16";
  std::set<std::string> issued{salt};
  // FillRandom draws for 64 salts at a time, so 1001 salts also cover the passage from one batch
  // to the next.
  for (int i = 0; i < 1000; ++i) issued.insert(here.Issue());
  EXPECT_EQ(issued.size(), 1001u) << "no salt twice";
  // Looks a million seconds ahead, so that a record expiring within that time would be removed and
  // counted.
  EXPECT_EQ(store_->RemoveExpiredItems(now_ + 1'000'000), 0) << "issuing recorded nothing";

  const auto spent = there.Consume(salt);
  ASSERT_TRUE(spent);
  EXPECT_EQ(ToHex(*spent), salt);
  EXPECT_FALSE(here.Consume(salt)) << "spent at the other instance";
  EXPECT_FALSE(there.Consume(salt));
  // The record of the spend lasts as long as the salt would have.
  EXPECT_EQ(store_->RemoveExpiredItems(now_ + settings_.salt_lifetime_s - 1), 0);
  // At the expiry second itself the record may go, because Consume refuses the salt from that same
  // second on; removed any earlier, the salt could be spent again.
  EXPECT_EQ(store_->RemoveExpiredItems(now_ + settings_.salt_lifetime_s), 1);
}

// Repeats both HMAC steps without SaltKey: first the key from the secret and the label, then the
// MAC from that key. The label is written out again here, so changing it in the code alone fails
// this test.
TEST_F(SaltsTest, TheMacIsHmacSha256UnderTheKeyDerivedFromTheSecret) {
  const std::string label = "ardo-service salt key";
  unsigned char key[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSecret, sizeof kSecret, reinterpret_cast<const unsigned char*>(label.data()),
       label.size(), key, &length);
  const Bytes salt = *FromHex(Issuer().Issue());
  unsigned char mac[32];
  // The MAC covers the first 16 bytes of the salt, and its own first 16 bytes fill the rest.
  HMAC(EVP_sha256(), key, sizeof key, salt.data(), 16, mac, &length);
  EXPECT_EQ(Bytes(salt.begin() + 16, salt.end()), Bytes(mac, mac + 16));
}

TEST_F(SaltsTest, ExpiredAlteredAndForeignSaltsAreRefused) {
  SaltIssuer issuer = Issuer();
  LoginSettings other_site = settings_;
  other_site.salt_key = SaltKey::Random();
  struct Case {
    const char* what;
    std::string salt;
  };
  // Always changes the digit: a '0' becomes '1', anything else becomes '0'.
  auto altered = [](std::string salt, std::size_t digit) {
    salt[digit] = salt[digit] == '0' ? '1' : '0';
    return salt;
  };
  const std::string good = issuer.Issue();
  // Two digits make a byte, so digit 9 lies in byte 4, the last of the expiry, digit 20 in random
  // byte 10, digit 63 in byte 31, the end of the MAC, and digit 1 turns the leading 0x10 into
  // 0x11. The 62 digits are valid hexadecimal for 31 bytes, so their length alone refuses them.
  const Case cases[] = {
      {"the expiry", altered(good, 9)},
      {"a random byte", altered(good, 20)},
      {"the MAC", altered(good, 63)},
      {"the first byte", altered(good, 1)},
      {"another key", SaltIssuer(*store_, clock_, other_site).Issue()},
      {"too short", good.substr(0, 62)},
      {"not hexadecimal", std::string(64, 'G')},
  };
  for (const Case& c : cases) EXPECT_FALSE(issuer.Consume(c.salt)) << c.what;
  // The clock now equals the expiry, which already counts as expired; one second earlier the salt
  // is good. The refusal comes before the store is touched, so the salt can still be spent below.
  now_ += settings_.salt_lifetime_s;
  EXPECT_FALSE(issuer.Consume(good)) << "expired";
  now_ -= 1;
  EXPECT_TRUE(issuer.Consume(good)) << "good until then, and the refusals spent nothing";
}

}  // namespace
}  // namespace ardo::service
