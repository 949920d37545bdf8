// Opening envelopes built here, byte by byte, under a development key: a
// well-formed block of each form opens; every malformed one gets the same
// refusal and no password.
#include "service/envelope_opener.h"

#include <gtest/gtest.h>

#include "service/rsa_key_ring.h"
#include "service/test_envelopes.h"

namespace ardo::service {
namespace {

using testing::Block;
using testing::Join;
using testing::Seal;

PrivateKeyHandle DevelopmentKey() {
  return ReadPrivateKeyFile(testing::kDevelopmentKeys + "/rsa_private_key_05.pem");
}

// After 00 02 come 126 non-zero bytes, so a search for the 00 that ends the padding reaches the
// end of the block and finds none.
Bytes NoSeparator() {
  Bytes block(128, 0x11);
  block[0] = 0;
  block[1] = 2;
  return block;
}

// Twelve bytes. The first is 16, so a payload starting with this salt cannot pass for form 3,
// which starts with 01 00.
const Bytes kSalt = {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const Bytes kPassword = {'p', 'a', 's', 's'};
const Bytes kMachine = {1, 2, 3, 4, 5, 6, 7, 8, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};

// Each payload is laid out by hand, sealed under the development key and opened with the same
// salt. The fourth case has nothing after the salt: an empty password must still be accepted.
TEST(EnvelopeOpener, EachFormOpensToItsPasswordAndMachine) {
  const PrivateKeyHandle key = DevelopmentKey();
  ASSERT_TRUE(key);
  struct Case {
    EnvelopeForm form;
    Bytes payload;
  };
  for (const Case& c :
       {Case{EnvelopeForm::kSaltPassword, Join({kSalt, kPassword})},
        Case{EnvelopeForm::kSaltMachinePassword, Join({kSalt, kMachine, kPassword})},
        Case{EnvelopeForm::kMachineSaltPassword, Join({{1, 0}, kMachine, kSalt, kPassword})},
        Case{EnvelopeForm::kSaltPassword, kSalt}}) {
    const OpenedEnvelope opened =
        OpenEnvelope(key.get(), Seal(key.get(), Block(c.payload)), c.form, kSalt);
    ASSERT_TRUE(opened.accepted) << static_cast<int>(c.form);
    const Bytes password(opened.password.data(), opened.password.data() + opened.password.size());
    // Only the salt-only payload is 12 bytes long; the others have 16, 30 and 32, so the length
    // tells which case expects an empty password.
    EXPECT_EQ(password, c.payload.size() == kSalt.size() ? Bytes{} : kPassword);
    if (c.form != EnvelopeForm::kSaltPassword) {
      EXPECT_EQ(opened.machine, kMachine);
    }
  }
  // The longest payload: exactly 8 padding bytes.
  const Bytes longest = Join({kSalt, Bytes(117 - kSalt.size(), 'x')});
  // Of 128 bytes, 00 02, the separator and 8 padding bytes leave 117 for the payload, hence 105
  // for the password after the salt.
  const OpenedEnvelope opened =
      OpenEnvelope(key.get(), Seal(key.get(), Block(longest)), EnvelopeForm::kSaltPassword, kSalt);
  EXPECT_TRUE(opened.accepted);
  EXPECT_EQ(opened.password.size(), 117 - kSalt.size());
}

// The blocks are sealed like good ones, so the refusal has to come from the check after
// decryption. Two cases sit just past a limit: 118 payload bytes leave 7 of padding, and 12 + 13
// bytes are one short of the 26 that form 2 needs.
TEST(EnvelopeOpener, EveryMalformedBlockIsRefusedAlike) {
  const PrivateKeyHandle key = DevelopmentKey();
  ASSERT_TRUE(key);
  const Bytes good = Block(Join({kSalt, kPassword}));
  // Changes one byte in a copy of the good block, so nothing else can cause the refusal. Padding
  // starts at index 2, so index 5 lies within its first 8 bytes.
  auto with = [&](std::size_t index, unsigned char value) {
    Bytes block = good;
    block[index] = value;
    return block;
  };
  struct Case {
    const char* what;
    Bytes block;
    EnvelopeForm form = EnvelopeForm::kSaltPassword;
  };
  const Case cases[] = {
      {"first byte not 00", with(0, 1)},
      {"block type 01", with(1, 1)},
      {"only 7 padding bytes", Block(Join({kSalt, Bytes(118 - kSalt.size(), 'x')}))},
      {"a zero inside the first 8 padding bytes", with(5, 0)},
      {"no separator", NoSeparator()},
      {"the wrong salt", Block(Join({Bytes{16, 9, 9}, kPassword}))},
      {"payload shorter than the salt", Block(Bytes(kSalt.begin(), kSalt.begin() + 5))},
      {"form 2 payload too short for the identifiers", Block(Join({kSalt, Bytes(13, 1)})),
       EnvelopeForm::kSaltMachinePassword},
      {"form 3 without 01 00", Block(Join({{1, 1}, kMachine, kSalt, kPassword})),
       EnvelopeForm::kMachineSaltPassword},
      {"form 3 with another marker byte", Block(Join({{2, 0}, kMachine, kSalt, kPassword})),
       EnvelopeForm::kMachineSaltPassword},
      {"form 3 with a zero marker byte", Block(Join({{0, 0}, kMachine, kSalt, kPassword})),
       EnvelopeForm::kMachineSaltPassword},
      {"form 1 block read as form 3", good, EnvelopeForm::kMachineSaltPassword},
  };
  for (const Case& c : cases) {
    const OpenedEnvelope opened = OpenEnvelope(key.get(), Seal(key.get(), c.block), c.form, kSalt);
    EXPECT_FALSE(opened.accepted) << c.what;
    EXPECT_EQ(opened.password.size(), 0u) << c.what;
  }
  // Text that is not an envelope at all, and a number above the modulus.
  for (const std::string& text :
       {std::string(254, 'A'), std::string(256, 'G'), std::string(), std::string(256, 'F')}) {
    // The 256 F characters are valid hexadecimal, but no 128-byte modulus is larger than that
    // number, so the key operation itself has to fail.
    EXPECT_FALSE(OpenEnvelope(key.get(), text, EnvelopeForm::kSaltPassword, kSalt).accepted);
  }
  // The envelope is a good one, so only the null key can cause this refusal.
  EXPECT_FALSE(
      OpenEnvelope(nullptr, Seal(key.get(), good), EnvelopeForm::kSaltPassword, kSalt).accepted);
}

}  // namespace
}  // namespace ardo::service
