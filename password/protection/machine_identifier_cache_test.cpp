#include "password/protection/machine_identifier_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "password/protection/password_envelopes.h"
#include "password/protection/random_source.h"

namespace ardo::password {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A root file system whose identifier the test changes, counting reads.
class CountingMountTable final : public MountTable {
 public:
  std::uint32_t first_word = 1;
  int reads = 0;

  std::vector<std::string> MountPoints() override {
    ++reads;
    return {"/"};
  }
  std::optional<FileSystemId> FileSystemIdOf(const std::string&) override {
    return FileSystemId{first_word, 0};
  }
};

// One primary interface whose address's first byte the test changes,
// counting lookups.
class CountingRegistry final : public InterfaceRegistry {
 public:
  unsigned char first_byte = 0x02;
  int lookups = 0;

  int GetMatchingServices(std::optional<MatchingDictionary>, RegistryObject* iterator) override {
    ++lookups;
    *iterator = 1;
    yielded_ = false;
    return kRegistrySuccess;
  }
  RegistryObject IteratorNext(RegistryObject) override {
    if (yielded_) return kNoRegistryObject;
    yielded_ = true;
    return 2;
  }
  int GetParentEntry(RegistryObject, std::string_view, RegistryObject* parent) override {
    *parent = 3;
    return kRegistrySuccess;
  }
  std::optional<std::vector<unsigned char>> CreateDataProperty(RegistryObject,
                                                               std::string_view) override {
    return std::vector<unsigned char>{first_byte, 0, 0, 0, 0, 9};
  }
  int ObjectRelease(RegistryObject) override { return kRegistrySuccess; }

 private:
  bool yielded_ = false;
};

class MachineIdentifierCacheTest : public ::testing::Test {
 protected:
  MachineIdentifierCacheTest() { ::testing::internal::CaptureStderr(); }
  ~MachineIdentifierCacheTest() override { ::testing::internal::GetCapturedStderr(); }

  // Reads of both sources so far, which the cache makes together.
  int Reads() const {
    EXPECT_EQ(mounts.reads, registry.lookups);
    return mounts.reads;
  }

  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  CountingMountTable mounts;
  CountingRegistry registry;
  ScopedMountTable mount_scope{mounts};
  ScopedInterfaceRegistry registry_scope{registry};
  MachineIdentifierCache cache{[this] { return now; }};
};

TEST_F(MachineIdentifierCacheTest, KeepsWhatItReadForItsLifetimeThenReadsAnew) {
  MachineIdentifiers first = cache.Get();
  EXPECT_THAT(first.disk_id, ElementsAre(1, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(first.mac_address, ElementsAre(0x02, 0, 0, 0, 0, 9));
  EXPECT_EQ(Reads(), 1);

  // The machine changes; within the lifetime the cache does not look.
  mounts.first_word = 7;
  registry.first_byte = 0x0A;
  now += kMachineIdentifierLifetime - 1ms;
  const MachineIdentifiers within = cache.Get();
  EXPECT_EQ(within.disk_id, first.disk_id);
  EXPECT_EQ(within.mac_address, first.mac_address);
  EXPECT_EQ(Reads(), 1);

  // At the end of the lifetime it reads both again, and keeps them anew.
  now += 1ms;
  const MachineIdentifiers after = cache.Get();
  EXPECT_THAT(after.disk_id, ElementsAre(7, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(after.mac_address, ElementsAre(0x0A, 0, 0, 0, 0, 9));
  now += kMachineIdentifierLifetime - 1ms;
  cache.Get();
  EXPECT_EQ(Reads(), 2);
}

TEST_F(MachineIdentifierCacheTest, ReadsAnewWhenASourceChangesOrTheClockGoesBack) {
  cache.Get();
  CountingMountTable other_mounts;
  other_mounts.first_word = 5;
  {
    ScopedMountTable other(other_mounts);
    EXPECT_EQ(cache.Get().disk_id[0], 5);
    EXPECT_EQ(other_mounts.reads, 1);
  }
  // Putting the previous source back counts as a change too.
  EXPECT_EQ(cache.Get().disk_id[0], 1);
  EXPECT_EQ(mounts.reads, 2);

  now -= 1ms;
  cache.Get();
  EXPECT_EQ(mounts.reads, 3);
}

// Padding of ones; the envelopes' content does not matter here.
class OnesSource final : public RandomSource {
 public:
  bool Fill(std::span<unsigned char> output) override {
    std::ranges::fill(output, 0xFF);
    return true;
  }
};

TEST_F(MachineIdentifierCacheTest, EnvelopesInALoopReadTheMachineOncePerLifetime) {
  OnesSource random;
  ScopedRandomSource random_scope(random);
  ScopedMachineIdentifierCache cache_scope(cache);
  const std::vector<unsigned char> salt = {0x04, 0x41};
  const std::vector<unsigned char> password = {'p', 'w'};
  std::array<unsigned char, kEnvelopeBlockLength> envelope{};
  for (int call = 0; call < 4; ++call) {
    for (EnvelopeForm form : {EnvelopeForm::kRsaPassword2, EnvelopeForm::kRsaPassword3}) {
      ASSERT_EQ(MakeRsaPasswordEnvelope(form, 0, salt, password, envelope), EnvelopeStatus::kBuilt);
    }
  }
  EXPECT_EQ(Reads(), 1);
  now += kMachineIdentifierLifetime;
  ASSERT_EQ(MakeRsaPasswordEnvelope(EnvelopeForm::kRsaPassword2, 0, salt, password, envelope),
            EnvelopeStatus::kBuilt);
  EXPECT_EQ(Reads(), 2);
}

}  // namespace
}  // namespace ardo::password
