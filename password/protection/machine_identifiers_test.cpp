/*
 * Tests GetDiskID and both forms of GetMacAddress, first against fakes with scripted answers and
 * then against what the system's own commands and sysfs report. The helpers DiskIdFrom,
 * RunIterator and RunLookup install a fake through a scoped guard, prefill the output with 0xAA so
 * that unwritten bytes show, and return what came back. FakeRegistry tracks the handles it gives
 * out, and the registry helpers expect none to be left at the end.
 */
#include "password/protection/machine_identifiers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux/interface_registry_linux.h"

namespace ardo::password {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// ---- disk identifier --------------------------------------------------------

class FakeMountTable final : public MountTable {
 public:
  struct Entry {
    std::string mount_point;
    // An empty id plays a mount point whose FileSystemIdOf call fails.
    std::optional<FileSystemId> id;
  };
  explicit FakeMountTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  std::vector<std::string> MountPoints() override {
    std::vector<std::string> points;
    for (const Entry& entry : entries_) points.push_back(entry.mount_point);
    return points;
  }
  std::optional<FileSystemId> FileSystemIdOf(const std::string& mount_point) override {
    for (const Entry& entry : entries_) {
      // With duplicate mount points the first entry answers, even when its id is empty.
      if (entry.mount_point == mount_point) return entry.id;
    }
    return std::nullopt;
  }

 private:
  std::vector<Entry> entries_;
};

std::array<unsigned char, 8> DiskIdFrom(std::vector<FakeMountTable::Entry> entries) {
  FakeMountTable table(std::move(entries));
  ScopedMountTable scope(table);
  std::array<unsigned char, 8> output;
  // Without this fill, a GetDiskID that wrote nothing could pass the tests that expect zeros.
  output.fill(0xAA);
  EXPECT_EQ(GetDiskID(output.data()), 0);
  return output;
}

// The /proc entry in front shows that entries are chosen by mount point and not by position. Each
// word is reversed on its own: 0x04030201 gives 01 02 03 04 and 0x88776655 gives 55 66 77 88.
TEST(GetDiskIDTest, TakesTheFirstRootEntryEachWordLeastSignificantByteFirst) {
  EXPECT_THAT(DiskIdFrom({{"/proc", FileSystemId{1, 2}},
                          {"/", FileSystemId{0x04030201, 0x88776655}},
                          {"/home", FileSystemId{3, 4}}}),
              ElementsAre(0x01, 0x02, 0x03, 0x04, 0x55, 0x66, 0x77, 0x88));
}

// The three tables are an empty one, one with near misses, and one whose root id cannot be read.
// "//" and "/ " must not count as root, because the comparison is exact and does no path clean-up.
TEST(GetDiskIDTest, IsZeroWithoutAReadableRootEntry) {
  const std::vector<FakeMountTable::Entry> tables[] = {
      {},
      {{"/proc", FileSystemId{1, 2}}, {"//", FileSystemId{1, 2}}, {"/ ", FileSystemId{1, 2}}},
      {{"/", std::nullopt}},
  };
  for (const auto& entries : tables) EXPECT_THAT(DiskIdFrom(entries), Each(0));
}

// `stat -f -c %i` prints f_fsid as one hex number: the first word high.
std::optional<std::string> CommandOutput(const char* command) {
  // The command goes through a shell, which is what makes the 2>/dev/null in the callers' strings
  // work.
  FILE* pipe = ::popen(command, "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // A non-zero status covers both a command that failed and one the shell could not find; whatever
  // it printed is then dropped.
  if (::pclose(pipe) != 0) return std::nullopt;
  return output;
}

TEST(GetDiskIDTest, MatchesWhatStatReportsForTheRootFileSystem) {
  const std::optional<std::string> text = CommandOutput("stat -f -c %i / 2>/dev/null");
  ASSERT_TRUE(text.has_value());
  // Parsing stops at the newline that ends the output. Text without hex digits would throw and
  // fail the test.
  const std::uint64_t fsid = std::stoull(*text, nullptr, 16);
  const std::uint32_t first = static_cast<std::uint32_t>(fsid >> 32);
  const std::uint32_t second = static_cast<std::uint32_t>(fsid);

  std::array<unsigned char, 8> output{};
  // No guard is in scope, so this reads the table the process has set. If none were set, the
  // output would be zeros.
  GetDiskID(output.data());
  // A printed value of 0403020188776655 splits into the words 0x04030201 and 0x88776655, and so
  // expects 01 02 03 04 55 66 77 88.
  EXPECT_THAT(output,
              ElementsAre(first & 0xFF, (first >> 8) & 0xFF, (first >> 16) & 0xFF, first >> 24,
                          second & 0xFF, (second >> 8) & 0xFF, (second >> 16) & 0xFF, second >> 24))
      << "stat -f -c %i / printed " << *text;
}

// ---- hardware address: the iterator rules on a fake registry ---------------

// Services are numbered from 100, their parents from 200, the iterator is 1.
class FakeRegistry final : public InterfaceRegistry {
 public:
  struct Interface {
    // Any value but 0 makes GetParentEntry fail with that code, and address is then not reached.
    int parent_result = 0;
    std::optional<std::vector<unsigned char>> address;
  };

  // Entry i is service 100 + i with parent 200 + i. A test must stay at 100 entries or fewer,
  // since the next service would share number 200 with the first parent.
  std::vector<Interface> interfaces;
  bool fail_service_matching = false;
  bool fail_dictionary = false;
  int lookup_result = 0;
  // Keeps the description exactly as the lookup got it, so a test can tell an absent one from one
  // with no properties.
  std::optional<MatchingDictionary> received_matching;
  bool lookup_called = false;

  std::optional<MatchingDictionary> ServiceMatching(std::string_view service_class) override {
    if (fail_service_matching) return std::nullopt;
    return InterfaceRegistry::ServiceMatching(service_class);
  }
  std::optional<std::map<std::string, bool, std::less<>>> CreateMutableDictionary() override {
    if (fail_dictionary) return std::nullopt;
    return InterfaceRegistry::CreateMutableDictionary();
  }
  int GetMatchingServices(std::optional<MatchingDictionary> matching,
                          RegistryObject* iterator) override {
    // Recorded before the scripted failure, so a test can see that the lookup was reached even
    // when it fails.
    lookup_called = true;
    received_matching = std::move(matching);
    // A failed lookup hands out no handle and leaves the iterator alone, so the caller has nothing
    // to release.
    if (lookup_result != 0) return lookup_result;
    *iterator = kIterator;
    live_.insert(kIterator);
    // Starting over here lets one fake serve several runs in a test.
    next_ = 0;
    return 0;
  }
  RegistryObject IteratorNext(RegistryObject iterator) override {
    EXPECT_EQ(iterator, kIterator);
    if (next_ == interfaces.size()) return kNoRegistryObject;
    // The first call gives 100, the second 101. Each is counted as live until it is released.
    const RegistryObject service = 100 + static_cast<RegistryObject>(next_++);
    live_.insert(service);
    return service;
  }
  int GetParentEntry(RegistryObject entry, std::string_view plane,
                     RegistryObject* parent) override {
    EXPECT_EQ(plane, "IOService");
    // An entry that is not a known service number makes at() throw.
    const Interface& interface = interfaces.at(entry - 100);
    // Returns before the parent is written or counted as live, so a caller must not release one
    // after a failure.
    if (interface.parent_result != 0) return interface.parent_result;
    *parent = entry + 100;
    live_.insert(*parent);
    return 0;
  }
  std::optional<std::vector<unsigned char>> CreateDataProperty(RegistryObject entry,
                                                               std::string_view key) override {
    EXPECT_EQ(key, "IOMACAddress");
    // Parents start at 200, so this catches code that asks the service itself for the address
    // instead of its parent.
    EXPECT_GE(entry, 200u);
    return interfaces.at(entry - 200).address;
  }
  int ObjectRelease(RegistryObject object) override {
    // erase returns 1 only for a handle that is live now. A second release, a made-up number and
    // handle 0 all give 0 and fail the test.
    EXPECT_EQ(live_.erase(object), 1u) << "released twice or never handed out: " << object;
    return 0;
  }

  const std::set<RegistryObject>& live() const { return live_; }
  static constexpr RegistryObject kIterator = 1;

 private:
  std::set<RegistryObject> live_;
  std::size_t next_ = 0;
};

std::vector<unsigned char> Bytes(std::initializer_list<unsigned char> bytes) { return bytes; }

struct IteratorRun {
  int result;
  // Includes the two guard bytes, so it is two longer than the size given to the call.
  std::vector<unsigned char> output;
  std::string standard_output;
  std::string standard_error;
};

// The three-parameter form over a fake's services, into a buffer of `size`
// bytes (plus two guard bytes) that starts as 0xAA.
IteratorRun RunIterator(FakeRegistry& registry, unsigned char size) {
  ScopedInterfaceRegistry scope(registry);
  unsigned int iterator = 0;
  // The lookup is called directly with an empty description, leaving FindEthernetInterfaces out,
  // so that only the walk is under test. The call also rewinds the fake.
  EXPECT_EQ(registry.GetMatchingServices(MatchingDictionary{}, &iterator), 0);
  std::vector<unsigned char> output(size + 2u, 0xAA);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int result = GetMacAddress(iterator, output.data(), size);
  IteratorRun run{result, output, ::testing::internal::GetCapturedStdout(),
                  ::testing::internal::GetCapturedStderr()};
  // The three-argument form does not release the iterator it is given, so the helper does it
  // before checking that nothing is live.
  registry.ObjectRelease(iterator);
  EXPECT_TRUE(registry.live().empty()) << "a handle was not released";
  return run;
}

TEST(GetMacAddressIteratorTest, ASizeOfFiveOrLessReturnsFiveAndWritesNothing) {
  // 5 is the largest refused size. With 0 the buffer consists of the guard bytes alone. The empty
  // standard error shows that no address property was read.
  for (unsigned char size : {0, 1, 5}) {
    FakeRegistry registry;
    registry.interfaces = {{0, Bytes({1, 2, 3, 4, 5, 6})}};
    const IteratorRun run = RunIterator(registry, size);
    EXPECT_EQ(run.result, 5);
    EXPECT_THAT(run.output, Each(0xAA));
    EXPECT_EQ(run.standard_error, "");
  }
}

TEST(GetMacAddressIteratorTest, ZeroesTheWholeOutputAndFillsTheFirstSix) {
  FakeRegistry registry;
  // The property has 8 bytes and so does the output, yet 0x77 and 0x88 must not arrive: the copy
  // stops at 6 and bytes 6 and 7 keep their zeros.
  registry.interfaces = {{0, Bytes({0x02, 0xFC, 0x00, 0x00, 0x00, 0x01, 0x77, 0x88})}};
  const IteratorRun run = RunIterator(registry, 8);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.output, ElementsAre(0x02, 0xFC, 0, 0, 0, 0x01, 0, 0, 0xAA, 0xAA));
  // The printed text covers the whole property, so the six address bytes are looked for as a part
  // of it.
  EXPECT_THAT(run.standard_error, HasSubstr("02fc00000001"));
  EXPECT_EQ(run.standard_output, "");
}

TEST(GetMacAddressIteratorTest, TheLastInterfaceWins) {
  FakeRegistry registry;
  registry.interfaces = {{0, Bytes({1, 1, 1, 1, 1, 1})},
                         {0, Bytes({2, 2, 2, 2, 2, 2})},
                         {0, Bytes({3, 3, 3, 3, 3, 3})}};
  const IteratorRun run = RunIterator(registry, 6);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.output, ElementsAre(3, 3, 3, 3, 3, 3, 0xAA, 0xAA));
}

TEST(GetMacAddressIteratorTest, AFailedParentLookupIsPrintedSkippedAndBecomesTheResult) {
  FakeRegistry registry;
  registry.interfaces = {{0, Bytes({1, 1, 1, 1, 1, 1})}, {kRegistryNotFound, std::nullopt}};
  IteratorRun run = RunIterator(registry, 6);
  // The result follows the last service while the output keeps the first one's address, so here a
  // failure code comes with a filled buffer.
  EXPECT_EQ(run.result, kRegistryNotFound);
  EXPECT_THAT(run.output, ElementsAre(1, 1, 1, 1, 1, 1, 0xAA, 0xAA));
  EXPECT_EQ(run.standard_output, "IORegistryEntryGetParentEntry returned 0xe00002f0\n");

  // A later success replaces the failure.
  registry.interfaces = {{kRegistryNotFound, std::nullopt}, {0, Bytes({2, 2, 2, 2, 2, 2})}};
  run = RunIterator(registry, 6);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.output, ElementsAre(2, 2, 2, 2, 2, 2, 0xAA, 0xAA));
}

TEST(GetMacAddressIteratorTest, AbsentOrShortPropertiesLeaveZeros) {
  FakeRegistry registry;
  registry.interfaces = {{0, std::nullopt}};
  IteratorRun run = RunIterator(registry, 6);
  // The result tracks parent lookups, and this one succeeded, so a missing property still gives 0.
  // Nothing is printed, because the property is shown only when it exists.
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.output, ElementsAre(0, 0, 0, 0, 0, 0, 0xAA, 0xAA));
  EXPECT_EQ(run.standard_error, "");

  registry.interfaces = {{0, Bytes({9, 8, 7})}};
  run = RunIterator(registry, 6);
  EXPECT_THAT(run.output, ElementsAre(9, 8, 7, 0, 0, 0, 0xAA, 0xAA));
}

TEST(GetMacAddressIteratorTest, AnEmptyIteratorReturnsFiveWithTheOutputZeroed) {
  FakeRegistry registry;
  const IteratorRun run = RunIterator(registry, 6);
  // The same code as for a refused size, but here the six bytes have been zeroed; the output tells
  // the two apart.
  EXPECT_EQ(run.result, 5);
  EXPECT_THAT(run.output, ElementsAre(0, 0, 0, 0, 0, 0, 0xAA, 0xAA));
}

// ---- hardware address: the lookup ------------------------------------------

struct LookupRun {
  int result;
  std::array<unsigned char, 6> output;
  std::string standard_output;
};

LookupRun RunLookup(FakeRegistry& registry) {
  ScopedInterfaceRegistry scope(registry);
  LookupRun run{};
  // Each of the six bytes has to be overwritten, on failure too, for the tests below to pass.
  run.output.fill(0xAA);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.result = GetMacAddress(run.output.data());
  run.standard_output = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  // Also proves that the one-argument form releases the iterator it obtained.
  EXPECT_TRUE(registry.live().empty()) << "a handle was not released";
  return run;
}

TEST(GetMacAddressTest, AsksForThePrimaryEthernetInterfaceAndCopiesItsAddress) {
  FakeRegistry registry;
  registry.interfaces = {{0, Bytes({0x02, 0x11, 0x22, 0x33, 0x44, 0x55})}};
  const LookupRun run = RunLookup(registry);
  EXPECT_EQ(run.result, 0);
  EXPECT_THAT(run.output, ElementsAre(0x02, 0x11, 0x22, 0x33, 0x44, 0x55));
  ASSERT_TRUE(registry.received_matching.has_value());
  EXPECT_EQ(registry.received_matching->service_class, "IOEthernetInterface");
  // Exactly one property is expected, so adding another to the request would fail here.
  EXPECT_THAT(registry.received_matching->property_match,
              ElementsAre(std::pair<const std::string, bool>("IOPrimaryInterface", true)));
  EXPECT_EQ(run.standard_output, "");
}

TEST(GetMacAddressTest, AFailedIteratorLeavesZerosAndTheLastLookupResult) {
  FakeRegistry registry;
  // The same services leave 1s in the output of the three-argument form. Here the address must be
  // held back because the walk ended in a failure.
  registry.interfaces = {{0, Bytes({1, 1, 1, 1, 1, 1})}, {kRegistryNotFound, std::nullopt}};
  LookupRun run = RunLookup(registry);
  EXPECT_EQ(run.result, kRegistryNotFound);
  EXPECT_THAT(run.output, Each(0));

  registry.interfaces = {};
  run = RunLookup(registry);
  EXPECT_EQ(run.result, 5);
  EXPECT_THAT(run.output, Each(0));
}

TEST(GetMacAddressTest, DictionaryFailuresArePrintedAndTheLookupGoesOn) {
  FakeRegistry registry;
  registry.fail_dictionary = true;
  registry.interfaces = {{0, Bytes({1, 2, 3, 4, 5, 6})}};
  LookupRun run = RunLookup(registry);
  EXPECT_EQ(run.standard_output, "CFDictionaryCreateMutable returned a NULL dictionary.\n");
  ASSERT_TRUE(registry.received_matching.has_value());
  // The description arrives without properties: the class is still asked for, but not the primary
  // interface.
  EXPECT_TRUE(registry.received_matching->property_match.empty());
  EXPECT_THAT(run.output, ElementsAre(1, 2, 3, 4, 5, 6));

  // Without a matching dictionary the lookup itself fails.
  registry.fail_service_matching = true;
  // The fake does not reject a missing description by itself, so the failure is scripted.
  // fail_dictionary is still set, but its message is not expected, because the property dictionary
  // is not requested once there is no description.
  registry.lookup_result = kRegistryBadArgument;
  run = RunLookup(registry);
  EXPECT_EQ(run.standard_output,
            "IOServiceMatching returned a NULL dictionary.\n"
            "IOServiceGetMatchingServices returned 0xe00002c2\n");
  EXPECT_TRUE(registry.lookup_called);
  EXPECT_FALSE(registry.received_matching.has_value());
  EXPECT_EQ(run.result, kRegistryBadArgument);
  EXPECT_THAT(run.output, Each(0));
}

// ---- hardware address: this machine ----------------------------------------

// What `ip route` names as the IPv4 default route with the lowest metric
// (only routes through a gateway), if anything.
std::optional<std::string> DefaultRouteInterfaceFromIp(bool& ip_ran) {
  const std::optional<std::string> text = CommandOutput("ip -4 route show default 2>/dev/null");
  // Keeps apart the two reasons for an empty return: ip did not run, or it ran and named no usable
  // route.
  ip_ran = text.has_value();
  if (!text) return std::nullopt;
  std::optional<std::string> best;
  long best_metric = 0;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    std::string device;
    // A route printed without a metric counts as 0 and so beats any route with a positive one.
    long metric = 0;
    bool via = false;
    if (!(words >> word) || word != "default") continue;
    // Words that are not recognised are passed over. A line such as "default via GATEWAY dev eth0
    // proto dhcp metric 100" yields the device eth0 and the metric 100.
    while (words >> word) {
      if (word == "via") via = true;
      if (word == "dev") words >> device;
      if (word == "metric") words >> metric;
    }
    if (!via || device.empty()) continue;
    // Strictly less, so that of two routes with equal metrics the one listed first is kept.
    if (!best || metric < best_metric) {
      best = device;
      best_metric = metric;
    }
  }
  return best;
}

std::string ReadSysfs(const std::string& interface, const char* attribute) {
  std::ifstream file("/sys/class/net/" + interface + "/" + attribute);
  std::string value;
  // A file that cannot be opened gives an empty string, which fails the comparisons made by the
  // caller.
  std::getline(file, value);
  return value;
}

TEST(GetMacAddressTest, MatchesTheKernelsDefaultRouteInterfaceOnThisMachine) {
  bool ip_ran = false;
  const std::optional<std::string> interface = DefaultRouteInterfaceFromIp(ip_ran);
  if (!ip_ran) GTEST_SKIP() << "ip (iproute2) is not available";

  // Stays zero when there is no route or the interface does not pass the checks below; the
  // registry is then expected to yield zeros as well.
  std::array<unsigned char, 6> expected{};
  if (interface && ReadSysfs(*interface, "type") == "1" &&
      ReadSysfs(*interface, "addr_len") == "6") {
    const std::string text = ReadSysfs(*interface, "address");
    ASSERT_EQ(std::sscanf(text.c_str(), "%2hhx:%2hhx:%2hhx:%2hhx:%2hhx:%2hhx", &expected[0],
                          &expected[1], &expected[2], &expected[3], &expected[4], &expected[5]),
              6)
        << text;
  }

  // Declared before the guard so that it is destroyed after it.
  platform_linux::SysfsInterfaceRegistry registry;
  ScopedInterfaceRegistry scope(registry);
  std::array<unsigned char, 6> output;
  output.fill(0xAA);
  ::testing::internal::CaptureStderr();
  // The result is ignored, because a machine without a suitable interface is a valid case and only
  // the bytes are compared.
  GetMacAddress(output.data());
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(output, ElementsAreArray(expected))
      << "default route interface: " << interface.value_or("(none)");
  EXPECT_EQ(registry.LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace ardo::password
