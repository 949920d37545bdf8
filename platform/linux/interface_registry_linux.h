// The device registry on Linux: network interfaces from sysfs as services,
// each with one parent (its controller) that carries the hardware address.
// Linux marks no interface as primary; the primary one is the interface of the
// IPv4 default route with the lowest metric, provided it is an Ethernet-type
// interface with a 6-byte address (loopback and tunnels are not).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "password/protection/machine_identifiers.h"

namespace ardo::platform_linux {

// An interface name that is safe to put into a path: 1 to 15 characters of
// A-Z, a-z, 0-9, '.', '_' and '-', and neither "." nor "..".
bool IsValidInterfaceName(std::string_view name);

// The interface of the IPv4 default route with the lowest metric in a
// /proc/net/route table (destination and mask 0, flags up and gateway, not
// reject); the first of equal metrics. nullopt when there is none.
std::optional<std::string> SelectDefaultRouteInterface(std::string_view route_table);

// "xx:xx:xx:xx:xx:xx" (hex digits in either case, an optional trailing
// newline) as 6 bytes.
std::optional<std::array<unsigned char, 6>> ParseHardwareAddress(std::string_view text);

class SysfsInterfaceRegistry final : public password::InterfaceRegistry {
 public:
  struct Paths {
    std::string route_table = "/proc/net/route";
    std::string class_net = "/sys/class/net";
  };

  SysfsInterfaceRegistry();
  explicit SysfsInterfaceRegistry(Paths paths);

  // Matches "IOEthernetInterface" services: the Ethernet-type interfaces with
  // a 6-byte address, in name order, each with the one property
  // "IOPrimaryInterface". A property match with any other key matches none.
  int GetMatchingServices(std::optional<password::MatchingDictionary> matching,
                          password::RegistryObject* iterator) override;
  password::RegistryObject IteratorNext(password::RegistryObject iterator) override;
  int GetParentEntry(password::RegistryObject entry, std::string_view plane,
                     password::RegistryObject* parent) override;
  std::optional<std::vector<unsigned char>> CreateDataProperty(password::RegistryObject entry,
                                                               std::string_view key) override;
  int ObjectRelease(password::RegistryObject object) override;

  // The primary interface's name, when there is one.
  std::optional<std::string> PrimaryInterface() const;

  // Handles not yet released (for tests).
  std::size_t LiveObjectCount() const;

 private:
  struct Iterator {
    std::vector<std::string> interfaces;
    std::size_t next = 0;
  };
  struct Service {
    std::string interface;
  };
  struct Controller {
    std::string interface;
  };
  using Object = std::variant<Iterator, Service, Controller>;

  bool IsEthernetWithSixByteAddress(const std::string& interface) const;
  std::vector<std::string> EthernetInterfaces() const;
  password::RegistryObject Add(Object object);

  Paths paths_;
  mutable std::mutex mutex_;
  std::unordered_map<password::RegistryObject, Object> objects_;
  password::RegistryObject last_handle_ = password::kNoRegistryObject;
};

}  // namespace ardo::platform_linux
