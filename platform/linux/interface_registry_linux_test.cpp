/*
 * Checks how a default route is chosen from a route table, which interface names and hardware
 * addresses are accepted, and how the registry answers lookups built on both. The parsing tests
 * pass text straight to the functions, while the registry tests write a route table and interface
 * directories under a temporary folder and point a SysfsInterfaceRegistry at them. A lookup goes
 * from a matching dictionary to an iterator, then to a service, then to its parent, which carries
 * the address. Handles got on the way have to be released, and the live count shows whether they
 * were.
 */
#include "platform/linux/interface_registry_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ardo::platform_linux {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string Route(const std::string& interface, const char* destination, const char* flags,
                  int metric, const char* mask) {
  return interface + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t" +
         std::to_string(metric) + "\t" + mask + "\t0\t0\t0\n";
}

TEST(SelectDefaultRouteInterfaceTest, PicksTheLowestMetricDefaultRoute) {
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> expected;
  };
  // Flags are hexadecimal bits: 0001 is up, 0002 is through a gateway and 0200 is reject, so 0003
  // is a usable route. Lines that must be passed over have metric 0 where a valid route follows,
  // so wrongly accepting one would change the answer. In the first case metric 100 stands between
  // 600 and 300, so taking the first or the last line would fail too.
  const Case cases[] = {
      {"lowest metric wins",
       std::string(kRouteHeader) + Route("wlan0", "00000000", "0003", 600, "00000000") +
           Route("eth0", "00000000", "0003", 100, "00000000") +
           Route("eth1", "00000000", "0003", 300, "00000000"),
       "eth0"},
      {"equal metrics: the first",
       std::string(kRouteHeader) + Route("eth1", "00000000", "0003", 100, "00000000") +
           Route("eth0", "00000000", "0003", 100, "00000000"),
       "eth1"},
      {"a subnet route is not the default",
       std::string(kRouteHeader) + Route("eth0", "000200C0", "0003", 0, "00FFFFFF") +
           Route("eth1", "00000000", "0003", 5, "00000000"),
       "eth1"},
      {"destination 0 with a mask is not the default",
       std::string(kRouteHeader) + Route("eth0", "00000000", "0003", 0, "000000FF"), std::nullopt},
      {"no gateway flag",
       std::string(kRouteHeader) + Route("wg0", "00000000", "0001", 0, "00000000"), std::nullopt},
      {"down", std::string(kRouteHeader) + Route("eth0", "00000000", "0002", 0, "00000000"),
       std::nullopt},
      {"reject", std::string(kRouteHeader) + Route("eth0", "00000000", "0203", 0, "00000000"),
       std::nullopt},
      {"a name unfit for a path is skipped",
       std::string(kRouteHeader) + Route("../../etc", "00000000", "0003", 0, "00000000") +
           Route("eth2", "00000000", "0003", 9, "00000000"),
       "eth2"},
      {"malformed numbers are skipped",
       std::string(kRouteHeader) + "eth0\t0000000G\t0\t0003\t0\t0\t0\t00000000\n" +
           "eth0\t00000000\t0\t0003\t0\t0\t-1\t00000000\n" + "eth0 00000000\n",
       std::nullopt},
      {"header only", kRouteHeader, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectDefaultRouteInterface(c.table), c.expected) << c.name;
  }
}

TEST(IsValidInterfaceNameTest, AcceptsOnlyShortNamesOfSafeCharacters) {
  // The last name has 15 characters, the longest that fits the kernel's 16-byte name buffer with
  // its terminating null.
  for (const char* name : {"eth0", "enp0s31f6", "br-1a2b", "vlan.10", "a_b", "123456789012345"}) {
    EXPECT_TRUE(IsValidInterfaceName(name)) << name;
  }
  // Dots are allowed inside a name, as in vlan.10, but "." and ".." must be refused because they
  // would name directories when joined to a path. The digit string here has 16 characters, one too
  // many.
  for (const char* name :
       {"", ".", "..", "1234567890123456", "eth0/", "../x", "a b", "eth:0", "*"}) {
    EXPECT_FALSE(IsValidInterfaceName(name)) << name;
  }
}

TEST(ParseHardwareAddressTest, ReadsSixColonSeparatedPairs) {
  // Both letter cases are read, and the one newline that ends a sysfs file is tolerated.
  EXPECT_THAT(ParseHardwareAddress("02:fc:00:AB:cd:01\n"),
              Optional(ElementsAre(0x02, 0xFC, 0x00, 0xAB, 0xCD, 0x01)));
  // The sign in "+2" would pass a lenient number parser, and the last text has a second newline,
  // one more than is tolerated.
  for (const char* text : {"", "02:fc:00:ab:cd", "02:fc:00:ab:cd:01:02", "02-fc-00-ab-cd-01",
                           "02:fc:00:ab:cd:0g", "+2:fc:00:ab:cd:01", "02:fc:00:ab:cd:01\n\n"}) {
    EXPECT_FALSE(ParseHardwareAddress(text).has_value()) << text;
  }
}

// A throwaway /proc/net/route and /sys/class/net.
class SysfsInterfaceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so tests of this fixture do not share files.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("ardo_registry_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, so that each test starts from the four
    // interfaces below.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "class_net");
    // Type 1 with a six-byte address is Ethernet. The loopback also has six address bytes but
    // another type, and tun0 has neither, so the two must stay out of Ethernet lookups.
    AddInterface("eth0", 1, 6, "02:00:00:00:00:0e");
    AddInterface("eth1", 1, 6, "02:00:00:00:00:1e");
    AddInterface("lo", 772, 6, "00:00:00:00:00:00");
    AddInterface("tun0", 65534, 0, "");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void AddInterface(const std::string& name, int type, int address_length,
                    const std::string& address) {
    const std::filesystem::path directory = root_ / "class_net" / name;
    std::filesystem::create_directories(directory);
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before a registry reads them.
    std::ofstream(directory / "type") << type << "\n";
    std::ofstream(directory / "addr_len") << address_length << "\n";
    std::ofstream(directory / "address") << address << "\n";
  }

  void SetDefaultRoute(const std::string& interface) {
    // Opening the stream truncates the file, so a second call replaces the earlier route instead
    // of adding one.
    std::ofstream(root_ / "route")
        << kRouteHeader << Route(interface, "00000000", "0003", 0, "00000000");
  }

  SysfsInterfaceRegistry::Paths Paths() const {
    return {(root_ / "route").string(), (root_ / "class_net").string()};
  }

  // The addresses of every service that a lookup yields, through the parents.
  std::vector<std::vector<unsigned char>> Addresses(SysfsInterfaceRegistry& registry,
                                                    password::MatchingDictionary matching) {
    std::vector<std::vector<unsigned char>> addresses;
    password::RegistryObject iterator = 0;
    // The dictionary is moved into the call, so each lookup needs a fresh one.
    EXPECT_EQ(registry.GetMatchingServices(std::move(matching), &iterator), 0);
    // The loop ends at the zero handle that IteratorNext gives once the services run out.
    while (password::RegistryObject service = registry.IteratorNext(iterator)) {
      password::RegistryObject parent = 0;
      EXPECT_EQ(registry.GetParentEntry(service, "IOService", &parent), 0);
      // The address belongs to the parent, so asking the service itself must yield nothing.
      EXPECT_FALSE(registry.CreateDataProperty(service, "IOMACAddress").has_value());
      // A missing address becomes an empty entry, which keeps a service without an address
      // distinct from no service at all.
      addresses.push_back(registry.CreateDataProperty(parent, "IOMACAddress")
                              .value_or(std::vector<unsigned char>{}));
      EXPECT_EQ(registry.ObjectRelease(parent), 0);
      EXPECT_EQ(registry.ObjectRelease(service), 0);
    }
    EXPECT_EQ(registry.ObjectRelease(iterator), 0);
    // This counts the whole registry, so a test must hold no handles of its own when it calls this
    // helper.
    EXPECT_EQ(registry.LiveObjectCount(), 0u);
    return addresses;
  }

  // Passing false asks for the Ethernet interfaces that are not primary, which differs from
  // leaving the property out.
  static password::MatchingDictionary Primary(bool primary = true) {
    return {"IOEthernetInterface", {{"IOPrimaryInterface", primary}}};
  }

  std::filesystem::path root_;
};

TEST_F(SysfsInterfaceRegistryTest, ThePrimaryInterfaceIsTheDefaultRoutesEthernetInterface) {
  SetDefaultRoute("eth1");
  SysfsInterfaceRegistry registry(Paths());
  EXPECT_EQ(registry.PrimaryInterface(), "eth1");
  // The last address byte tells the interfaces apart: 0x1E is eth1 and 0x0E is eth0.
  EXPECT_THAT(Addresses(registry, Primary()), ElementsAre(ElementsAre(0x02, 0, 0, 0, 0, 0x1E)));
  EXPECT_THAT(Addresses(registry, Primary(false)),
              ElementsAre(ElementsAre(0x02, 0, 0, 0, 0, 0x0E)));
  // Without the property both eth0 and eth1 match, while lo and tun0 still do not.
  EXPECT_EQ(Addresses(registry, {"IOEthernetInterface", {}}).size(), 2u);
}

TEST_F(SysfsInterfaceRegistryTest, NoPrimaryInterfaceWithoutAnEthernetDefaultRoute) {
  // The default route leads in turn to a loopback, a tunnel without a hardware address and an
  // interface with no directory. The empty string stands for a missing route file.
  for (const char* route : {"lo", "tun0", "gone0", ""}) {
    if (*route != '\0') {
      SetDefaultRoute(route);
    } else {
      std::filesystem::remove(root_ / "route");
    }
    // A new registry is made on each turn, so nothing from the previous route can carry over.
    SysfsInterfaceRegistry registry(Paths());
    EXPECT_EQ(registry.PrimaryInterface(), std::nullopt) << route;
    EXPECT_TRUE(Addresses(registry, Primary()).empty()) << route;
  }
}

TEST_F(SysfsInterfaceRegistryTest, AnAddressThatCannotBeReadIsAbsent) {
  SetDefaultRoute("eth0");
  std::ofstream(root_ / "class_net" / "eth0" / "address") << "garbage\n";
  SysfsInterfaceRegistry registry(Paths());
  // One service is still found, with an empty address: the unreadable file does not remove the
  // interface from the lookup.
  EXPECT_THAT(Addresses(registry, Primary()), ElementsAre(::testing::IsEmpty()));
}

TEST_F(SysfsInterfaceRegistryTest, RefusesBadArgumentsAndForeignMatches) {
  SetDefaultRoute("eth0");
  SysfsInterfaceRegistry registry(Paths());
  password::RegistryObject iterator = 0;
  EXPECT_EQ(registry.GetMatchingServices(std::nullopt, &iterator), password::kRegistryBadArgument);
  // An unknown class or property is not an error: the lookup succeeds and its iterator yields
  // nothing.
  EXPECT_TRUE(Addresses(registry, {"IOSerialBSDClient", {}}).empty());
  EXPECT_TRUE(Addresses(registry, {"IOEthernetInterface", {{"IOBuiltin", true}}}).empty());

  password::RegistryObject parent = 0;
  // A handle that was not handed out is refused by each call, and IteratorNext reports it as no
  // object since it has no error code to return.
  EXPECT_EQ(registry.GetParentEntry(12345, "IOService", &parent), password::kRegistryBadArgument);
  EXPECT_EQ(registry.IteratorNext(12345), password::kNoRegistryObject);
  EXPECT_EQ(registry.ObjectRelease(12345), password::kRegistryBadArgument);
  EXPECT_EQ(registry.ObjectRelease(password::kNoRegistryObject), password::kRegistryBadArgument);

  // The steps below need real handles, so a failure here ends the test.
  ASSERT_EQ(registry.GetMatchingServices(Primary(), &iterator), 0);
  const password::RegistryObject service = registry.IteratorNext(iterator);
  ASSERT_NE(service, password::kNoRegistryObject);
  // The plane must be IOService, even for a valid service.
  EXPECT_EQ(registry.GetParentEntry(service, "IODeviceTree", &parent),
            password::kRegistryBadArgument);
  // An iterator is a live handle but not an entry with a parent, so its kind is checked as well.
  EXPECT_EQ(registry.GetParentEntry(iterator, "IOService", &parent),
            password::kRegistryBadArgument);
  ASSERT_EQ(registry.GetParentEntry(service, "IOService", &parent), 0);
  password::RegistryObject grandparent = 0;
  // The chain ends at the parent. Asking further gives not found rather than bad argument, because
  // the handle itself is valid.
  EXPECT_EQ(registry.GetParentEntry(parent, "IOService", &grandparent),
            password::kRegistryNotFound);
  EXPECT_FALSE(registry.CreateDataProperty(parent, "IOModel").has_value());
  // The refused calls above must not have created objects, so releasing these three brings the
  // count to zero.
  for (password::RegistryObject object : {parent, service, iterator}) {
    EXPECT_EQ(registry.ObjectRelease(object), 0);
  }
  EXPECT_EQ(registry.LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace ardo::platform_linux
