// Sealed secrets open only with their key, for their owner, untampered.
#include "service/sealed_secret.h"

#include <gtest/gtest.h>

namespace ardo::service {
namespace {

// Seal takes its secret in a WipedBuffer, so the plain test bytes are copied into one.
WipedBuffer<unsigned char> Wiped(const Bytes& bytes) {
  auto wiped = NewWipedBytes(bytes.size());
  std::copy(bytes.begin(), bytes.end(), wiped.data());
  return wiped;
}

// What was opened, as plain bytes; nothing when nothing was.
std::optional<Bytes> Plain(const std::optional<WipedBuffer<unsigned char>>& opened) {
  if (!opened) return std::nullopt;
  return Bytes(opened->data(), opened->data() + opened->size());
}

TEST(SealedSecret, OpensOnlyWithItsKeyForItsOwnerUntampered) {
  EXPECT_FALSE(SealingKey::FromBytes(Bytes(31)));
  const auto key = SealingKey::FromBytes(RandomBytes(32));
  const auto other = SealingKey::FromBytes(RandomBytes(32));
  ASSERT_TRUE(key && other);
  const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
  const Bytes sealed = key->Seal(Wiped(secret), "ann");
  EXPECT_EQ(sealed.size(), 12 + secret.size() + 16);
  EXPECT_NE(key->Seal(Wiped(secret), "ann"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(Plain(key->Open(sealed, "ann")), secret);
  EXPECT_FALSE(key->Open(sealed, "bob"));
  EXPECT_FALSE(other->Open(sealed, "ann"));
  // The sealed value has 34 bytes, so the steps of seven hit the nonce (0 and 7), the ciphertext
  // (14) and the tag (21 and 28).
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    Bytes tampered = sealed;
    tampered[i] ^= 1;
    EXPECT_FALSE(key->Open(tampered, "ann")) << i;
  }
  // One byte short of nonce and tag together, so it is refused before any decryption.
  EXPECT_FALSE(key->Open(Bytes(27), "ann"));
  // An empty secret seals to 28 bytes and opens as an empty value, which differs from nothing.
  EXPECT_EQ(Plain(key->Open(key->Seal(Wiped({}), "ann"), "ann")), Bytes{});
}

TEST(Base64Text, IsReadStrictly) {
  EXPECT_EQ(FromBase64("Zm9v"), (Bytes{'f', 'o', 'o'}));
  EXPECT_EQ(FromBase64("Zg=="), (Bytes{'f'}));
  EXPECT_EQ(FromBase64(""), Bytes{});
  // Padding must be complete and stand only at the end, and white space is not skipped: "Zg==Zg=="
  // has a length divisible by four and is still refused.
  for (const char* bad : {"Zg=", "Zg==Zg==", "Zm 9", "Zm9v\n", "Z===", "Zg=A", " Zm9v"}) {
    EXPECT_FALSE(FromBase64(bad)) << bad;
  }
  EXPECT_EQ(ToBase64({'f', 'o'}), "Zm8=");
  EXPECT_EQ(FromHex("0aFF"), (Bytes{0x0A, 0xFF}));
  // Hexadecimal may mix upper and lower case, but needs an even number of digits.
  EXPECT_FALSE(FromHex("0"));
  EXPECT_FALSE(FromHex("0G"));
}

}  // namespace
}  // namespace ardo::service
