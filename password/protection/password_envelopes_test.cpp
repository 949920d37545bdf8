/*
 * Tests the block layout with predictable padding, then whole envelopes by decrypting them with
 * OpenSSL and the private keys among the fixtures. A table pairs each form's builder with a
 * function that composes the payload it should carry, so the same checks run over the three forms.
 * Expected blocks are assembled here, apart from the builders. Where the whole block must be known
 * in advance, scoped guards install a fixed mount table, a fixed interface registry and a counting
 * random source.
 */
#include "password/protection/password_envelopes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ardo::password {
namespace {

using ::testing::Each;
using Bytes = std::vector<unsigned char>;
using Block = std::array<unsigned char, kEnvelopeBlockLength>;

Bytes Sequence(std::size_t length, unsigned char first) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return bytes;
}

Bytes Concatenate(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 0, 1, 2, ... so that even bytes and zero show up; counts its calls.
class CountingSource final : public RandomSource {
 public:
  bool Fill(std::span<unsigned char> output) override {
    ++calls;
    // Raw counting values are handed out on purpose, zero included, so that the builder itself has
    // to make each one odd.
    for (unsigned char& byte : output) byte = next_++;
    return true;
  }
  int calls = 0;

 private:
  // The count runs on from one call to the next, so ExpectedBlock matches only the first fill of a
  // new source.
  unsigned char next_ = 0;
};

class FailingSource final : public RandomSource {
 public:
  bool Fill(std::span<unsigned char> output) override {
    // Writing before refusing shows whether a builder clears what a failed source left behind.
    std::ranges::fill(output, 0x55);
    return false;
  }
};

// The block the layout prescribes for a payload, with CountingSource's
// padding.
Block ExpectedBlock(const Bytes& payload) {
  Block block{};
  // The 3 stands for the leading 00, the 02 and the separator. Neither zero is written below,
  // because the block starts out zeroed.
  const std::size_t padding_length = kEnvelopeBlockLength - 3 - payload.size();
  block[1] = 0x02;
  for (std::size_t i = 0; i < padding_length; ++i) {
    // The counting bytes 0, 1, 2, 3 become 1, 1, 3, 3 once the lowest bit is set.
    block[2 + i] = static_cast<unsigned char>(i | 1);
  }
  std::ranges::copy(payload, block.end() - static_cast<std::ptrdiff_t>(payload.size()));
  return block;
}

const Bytes kSalt = {0x5A, 0x17, 0xC3};
const Bytes kDiskId = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
const Bytes kMacAddress = {0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
const Bytes kPassword = {'s', 'e', 'c', 'r', 'e', 't', 0xE9};

using Builder = std::function<EnvelopeStatus(const Bytes& salt, const Bytes& password,
                                             RandomSource& random, Block& block)>;

// One row for each form: `build` runs the code under test, while `payload` puts together the
// expected bytes on its own, so that a field out of order in the builder shows up as a difference.
struct Form {
  const char* name;
  EnvelopeForm form;
  Builder build;
  std::function<Bytes(const Bytes& salt, const Bytes& password)> payload;
  std::size_t fixed_length;  // payload bytes besides salt and password
};

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"GetRsaPassword", EnvelopeForm::kRsaPassword,
       [](const Bytes& salt, const Bytes& password, RandomSource& random, Block& block) {
         return BuildRsaPasswordBlock(salt, password, random, block);
       },
       [](const Bytes& salt, const Bytes& password) {
         return Concatenate({salt, password});
       },
       0},
      {"GetRsaPassword2", EnvelopeForm::kRsaPassword2,
       [](const Bytes& salt, const Bytes& password, RandomSource& random, Block& block) {
         // The identifier spans have a fixed extent, and the count passed must equal it: 8 for the
         // disk id, 6 for the hardware address.
         return BuildRsaPassword2Block(salt, DiskId(kDiskId.data(), 8),
                                       MacAddress(kMacAddress.data(), 6), password, random, block);
       },
       [](const Bytes& salt, const Bytes& password) {
         return Concatenate({salt, kDiskId, kMacAddress, password});
       },
       14},
      {"GetRsaPassword3", EnvelopeForm::kRsaPassword3,
       [](const Bytes& salt, const Bytes& password, RandomSource& random, Block& block) {
         return BuildRsaPassword3Block(salt, DiskId(kDiskId.data(), 8),
                                       MacAddress(kMacAddress.data(), 6), password, random, block);
       },
       [](const Bytes& salt, const Bytes& password) {
         return Concatenate({{0x01, 0x00}, kDiskId, kMacAddress, salt, password});
       },
       16},
  };
  return forms;
}

TEST(EnvelopeBlockTest, EachFormLaysOutItsPayloadAfterOddPaddingAndTheSeparator) {
  for (const Form& form : Forms()) {
    CountingSource random;
    Block block;
    // Filling the block with EE first exposes any byte the builder fails to write.
    block.fill(0xEE);
    ASSERT_EQ(form.build(kSalt, kPassword, random, block), EnvelopeStatus::kBuilt) << form.name;
    EXPECT_EQ(block, ExpectedBlock(form.payload(kSalt, kPassword))) << form.name;
    EXPECT_EQ(random.calls, 1);
  }
}

// 128 - 3 - 1 leaves 124 bytes of padding at 2 to 125, so the separator falls at 126 and the
// single salt byte at 127.
TEST(EnvelopeBlockTest, AOneByteSaltAndNoPasswordLeave124PaddingBytes) {
  CountingSource random;
  Block block{};
  ASSERT_EQ(BuildRsaPasswordBlock(Bytes{0x42}, {}, random, block), EnvelopeStatus::kBuilt);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  EXPECT_THAT(std::span(block).subspan(2, 124),
              Each(::testing::Truly([](unsigned char b) { return (b & 1) == 1; })));
  EXPECT_EQ(block[126], 0x00);
  EXPECT_EQ(block[127], 0x42);
}

TEST(EnvelopeBlockTest, TheLongestPayloadThatFitsIs117Bytes) {
  CountingSource random;
  Block block{};
  // The separator lands at 128 - 1 - 117 = 10, leaving bytes 2 to 9 for the padding, which is the
  // minimum of 8.
  ASSERT_EQ(BuildEnvelopeBlock(Sequence(117, 1), random, block), EnvelopeStatus::kBuilt);
  EXPECT_EQ(block, ExpectedBlock(Sequence(117, 1)));
  EXPECT_EQ(block[10], 0x00);  // after exactly 8 padding bytes

  block.fill(0xEE);
  EXPECT_EQ(BuildEnvelopeBlock(Sequence(118, 1), random, block), EnvelopeStatus::kPayloadTooLong);
  EXPECT_THAT(block, Each(0));
  EXPECT_EQ(random.calls, 1) << "no padding is drawn for a payload that does not fit";
}

TEST(EnvelopeBlockTest, EachFormTakesTheLongestPasswordForItsSaltAndNoLonger) {
  const Bytes salt = Sequence(56, 0x80);
  for (const Form& form : Forms()) {
    // What the fixed fields and a 56-byte salt leave of the 117 bytes; one byte more must be
    // refused, with the block cleared.
    const std::size_t longest = kMaximumEnvelopePayloadLength - form.fixed_length - salt.size();
    CountingSource random;
    Block block{};
    const Bytes fits = Sequence(longest, 'a');
    ASSERT_EQ(form.build(salt, fits, random, block), EnvelopeStatus::kBuilt) << form.name;
    EXPECT_EQ(block, ExpectedBlock(form.payload(salt, fits))) << form.name;

    block.fill(0xEE);
    EXPECT_EQ(form.build(salt, Sequence(longest + 1, 'a'), random, block),
              EnvelopeStatus::kPayloadTooLong)
        << form.name;
    EXPECT_THAT(block, Each(0)) << form.name;
  }
  // The longest passwords with the largest salt, as the forms' table gives them.
  EXPECT_EQ(kMaximumEnvelopePayloadLength - 56, 61u);
  EXPECT_EQ(kMaximumEnvelopePayloadLength - 14 - 56, 47u);
  EXPECT_EQ(kMaximumEnvelopePayloadLength - 16 - 56, 45u);
}

TEST(EnvelopeBlockTest, NoBlockWithoutASaltOrWithoutRandomPadding) {
  for (const Form& form : Forms()) {
    FailingSource failing;
    Block block;
    block.fill(0xEE);
    // The source has written 55 into the padding by the time it refuses, so an all-zero block
    // proves that the builder wiped it.
    EXPECT_EQ(form.build(kSalt, kPassword, failing, block), EnvelopeStatus::kRandomSourceFailed)
        << form.name;
    EXPECT_THAT(block, Each(0)) << form.name;

    CountingSource random;
    block.fill(0xEE);
    EXPECT_EQ(form.build({}, kPassword, random, block), EnvelopeStatus::kNoSalt) << form.name;
    EXPECT_THAT(block, Each(0)) << form.name;
    // The salt is checked before any padding is drawn.
    EXPECT_EQ(random.calls, 0);
  }
}

TEST(EnvelopeBlockTest, TheSystemSourceGivesOddPaddingThatDiffersBetweenBlocks) {
  Block first{};
  Block second{};
  // No guard is installed here, so the padding comes from the process's source. The test needs one
  // to have been set; otherwise the builder reports kRandomSourceFailed.
  ASSERT_EQ(BuildRsaPasswordBlock(kSalt, kPassword, CurrentRandomSource(), first),
            EnvelopeStatus::kBuilt);
  ASSERT_EQ(BuildRsaPasswordBlock(kSalt, kPassword, CurrentRandomSource(), second),
            EnvelopeStatus::kBuilt);
  // 125 - 3 - 7 gives 115 padding bytes, at 2 to 116.
  const std::size_t padding_length = 125 - kSalt.size() - kPassword.size();
  for (const Block* block : {&first, &second}) {
    EXPECT_THAT(std::span(*block).subspan(2, padding_length),
                Each(::testing::Truly([](unsigned char b) { return (b & 1) == 1; })));
  }
  // With seven random bits in each of 115 bytes, two equal blocks are practically impossible.
  EXPECT_NE(first, second);
  // Outside the padding they are the same.
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i < 2 || i >= 2 + padding_length) {
      EXPECT_EQ(first[i], second[i]) << i;
    }
  }
}

// ---- whole envelopes, opened with the development private keys -------------

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The index is padded to two digits, so 7 reads rsa_private_key_07.pem under the source directory.
// The result is null when the file cannot be opened or holds no readable key.
std::unique_ptr<EVP_PKEY, PkeyDeleter> LoadPrivateKey(int index) {
  char name[128];
  std::snprintf(name, sizeof name, "/tests/fixtures/development-keys/rsa_private_key_%02d.pem",
                index);
  FILE* file = std::fopen((std::string(ARDO_SOURCE_DIR) + name).c_str(), "r");
  if (file == nullptr) return nullptr;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

// RSA decryption with the given padding mode; nullopt when OpenSSL refuses.
std::optional<Bytes> Open(int key_index, const Block& envelope, int padding) {
  auto key = LoadPrivateKey(key_index);
  if (!key) {
    // The failure is recorded here because a caller that expects a mismatch would otherwise take a
    // missing key for a pass.
    ADD_FAILURE() << "no development private key " << key_index;
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1) {
    return std::nullopt;
  }
  Bytes plain(kEnvelopeBlockLength);
  // Goes in as the size of the buffer and comes back as the length of the plaintext: all 128 bytes
  // without padding removal, only the payload with it.
  std::size_t length = plain.size();
  if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, envelope.data(), envelope.size()) !=
      1) {
    return std::nullopt;
  }
  plain.resize(length);
  return plain;
}

Bytes AsBytes(const Block& block) { return Bytes(block.begin(), block.end()); }

class FixedMountTable final : public MountTable {
 public:
  std::vector<std::string> MountPoints() override { return {"/"}; }
  std::optional<FileSystemId> FileSystemIdOf(const std::string&) override {
    // Taken lowest byte first, the two words give D0 D1 D2 D3 and D4 D5 D6 D7.
    return FileSystemId{0xD3D2D1D0, 0xD7D6D5D4};  // kDiskId
  }
};

// One primary interface with kMacAddress.
class OneInterfaceRegistry final : public InterfaceRegistry {
 public:
  int GetMatchingServices(std::optional<MatchingDictionary>, RegistryObject* iterator) override {
    *iterator = 1;
    // Each new search starts over, so one registry can serve the many envelopes of a test.
    yielded_ = false;
    return 0;
  }
  RegistryObject IteratorNext(RegistryObject) override {
    // The iteration yields a single object and then ends. The numbers 1, 2 and 3 merely tell the
    // iterator, the service and its parent apart.
    if (yielded_) return kNoRegistryObject;
    yielded_ = true;
    return 2;
  }
  int GetParentEntry(RegistryObject, std::string_view, RegistryObject* parent) override {
    *parent = 3;
    return 0;
  }
  std::optional<std::vector<unsigned char>> CreateDataProperty(RegistryObject,
                                                               std::string_view) override {
    // The object and the property name are ignored: any query gets the same six bytes.
    return kMacAddress;
  }
  int ObjectRelease(RegistryObject) override { return 0; }

 private:
  bool yielded_ = false;
};

TEST(RsaPasswordEnvelopeTest, OpensToTheExactBlockUnderSeveralKeys) {
  FixedMountTable mounts;
  OneInterfaceRegistry registry;
  ScopedMountTable mount_scope(mounts);
  ScopedInterfaceRegistry registry_scope(registry);
  // The mismatch check below uses the next key modulo 20, so for 19 it wraps round to key 0.
  for (const int key_index : {0, 7, 19}) {
    for (const Form& form : Forms()) {
      SCOPED_TRACE(::testing::Message() << form.name << " key " << key_index);
      // A new source for each envelope starts the count at 0 again, as ExpectedBlock requires. It
      // is declared before its guard and so outlives it.
      CountingSource random;
      ScopedRandomSource random_scope(random);
      Block envelope{};
      ::testing::internal::CaptureStderr();
      const EnvelopeStatus status =
          MakeRsaPasswordEnvelope(form.form, key_index, kSalt, kPassword, envelope);
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(status, EnvelopeStatus::kBuilt);

      // Without padding removal OpenSSL returns the whole block, so the header, each padding byte
      // and the separator are compared too.
      EXPECT_EQ(Open(key_index, envelope, RSA_NO_PADDING),
                AsBytes(ExpectedBlock(form.payload(kSalt, kPassword))));
      // OpenSSL's own PKCS #1 v1.5 check accepts the block and finds the payload.
      EXPECT_EQ(Open(key_index, envelope, RSA_PKCS1_PADDING), form.payload(kSalt, kPassword));
      // Under another key it does not open to the block.
      EXPECT_NE(Open((key_index + 1) % 20, envelope, RSA_NO_PADDING),
                AsBytes(ExpectedBlock(form.payload(kSalt, kPassword))));
    }
  }
}

TEST(RsaPasswordEnvelopeTest, TheThirdFormCarriesThisMachinesIdentifiers) {
  std::array<unsigned char, kDiskIdLength> disk_id{};
  std::array<unsigned char, kMacAddressLength> mac_address{};
  ::testing::internal::CaptureStderr();
  // No substitutes are installed, so these are the machine's own values. Each envelope reads them
  // again, and the test relies on the reads agreeing.
  GetDiskID(disk_id.data());
  GetMacAddress(mac_address.data());
  Block first{};
  Block second{};
  ASSERT_EQ(MakeRsaPasswordEnvelope(EnvelopeForm::kRsaPassword3, 4, kSalt, kPassword, first),
            EnvelopeStatus::kBuilt);
  ASSERT_EQ(MakeRsaPasswordEnvelope(EnvelopeForm::kRsaPassword3, 4, kSalt, kPassword, second),
            EnvelopeStatus::kBuilt);
  ::testing::internal::GetCapturedStderr();
  // Salt, password, identifiers and key are the same for both, so only the random padding can make
  // them differ.
  EXPECT_NE(first, second);

  const Bytes payload = Concatenate({{0x01, 0x00},
                                     Bytes(disk_id.begin(), disk_id.end()),
                                     Bytes(mac_address.begin(), mac_address.end()),
                                     kSalt,
                                     kPassword});
  EXPECT_EQ(Open(4, first, RSA_PKCS1_PADDING), payload);
  EXPECT_EQ(Open(4, second, RSA_PKCS1_PADDING), payload);
}

TEST(RsaPasswordEnvelopeTest, FailuresLeaveTheEnvelopeZero) {
  FailingSource failing;
  struct Case {
    const char* name;
    int key_index;
    Bytes salt;
    Bytes password;
    // Null keeps the source already in use.
    RandomSource* random;
    EnvelopeStatus expected;
  };
  // The oversized case adds up to 56 + 62 = 118 bytes, one too many. The indices 20 and -1 lie
  // just outside the range of keys, so those two blocks are built and only the encryption fails.
  const Case cases[] = {
      {"no salt", 0, {}, kPassword, nullptr, EnvelopeStatus::kNoSalt},
      {"too long", 0, Sequence(56, 0), Sequence(62, 0), nullptr, EnvelopeStatus::kPayloadTooLong},
      {"no randomness", 0, kSalt, kPassword, &failing, EnvelopeStatus::kRandomSourceFailed},
      {"key index 20", 20, kSalt, kPassword, nullptr, EnvelopeStatus::kEncryptionFailed},
      {"key index -1", -1, kSalt, kPassword, nullptr, EnvelopeStatus::kEncryptionFailed},
  };
  for (const Case& c : cases) {
    // The guard exists only for a case that brings its own source. Being local to the loop body,
    // it restores the previous source before the next case.
    std::optional<ScopedRandomSource> scope;
    if (c.random != nullptr) scope.emplace(*c.random);
    Block envelope;
    envelope.fill(0xEE);
    EXPECT_EQ(MakeRsaPasswordEnvelope(EnvelopeForm::kRsaPassword, c.key_index, c.salt, c.password,
                                      envelope),
              c.expected)
        << c.name;
    EXPECT_THAT(envelope, Each(0)) << c.name;
  }
}

}  // namespace
}  // namespace ardo::password
