/*
 * Answers device registry queries from the kernel's route table and sysfs attributes. A match
 * yields an iterator handle over a snapshot of interface names; IteratorNext() turns a name into a
 * service handle, GetParentEntry() turns that into a controller handle, and CreateDataProperty()
 * reads the address for a controller. The objects behind the handles stay in objects_, guarded by
 * mutex_, until ObjectRelease(). Files are read outside the lock, and names are validated before
 * they become part of a path.
 */
#include "platform/linux/interface_registry_linux.h"

#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <utility>

#include "platform/linux/bounded_file.h"

namespace ardo::platform_linux {
namespace {

using password::kNoRegistryObject;
using password::kRegistryBadArgument;
using password::kRegistryNotFound;
using password::kRegistrySuccess;
using password::RegistryObject;

// From <linux/route.h> and <linux/if_arp.h>, which do not mix with the C
// library's headers.
constexpr std::uint32_t kRouteUp = 0x0001;
constexpr std::uint32_t kRouteGateway = 0x0002;
constexpr std::uint32_t kRouteReject = 0x0200;
constexpr int kHardwareTypeEthernet = 1;

constexpr std::size_t kMaximumRouteTableBytes = 4u << 20;
constexpr std::size_t kMaximumAttributeBytes = 256;

// The whole text must be one number that fits the type: "12a" in base 10, an empty string, a
// leading space and a "0x" prefix all give nullopt.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) {
      ++position;
    }
    const std::size_t start = position;
    while (position < line.size() && line[position] != ' ' && line[position] != '\t') ++position;
    // A run of blanks counts as one separator; this test drops the empty stretch left by trailing
    // blanks.
    if (position > start) fields.push_back(line.substr(start, position - start));
  }
  return fields;
}

std::string_view TrimNewline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::optional<int> ReadDecimalAttribute(const std::string& path) {
  std::optional<BoundedText> text = ReadBoundedFile(path, kMaximumAttributeBytes);
  // A cut-off number could still parse, as a different value, so truncated text is refused.
  if (!text || text->truncated) return std::nullopt;
  return ParseNumber<int>(TrimNewline(text->text), 10);
}

}  // namespace

bool IsValidInterfaceName(std::string_view name) {
  // IFNAMSIZ counts the closing NUL, hence >=. "." and ".." would pass the character test below,
  // yet as path components they name the directory itself or its parent.
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<std::string> SelectDefaultRouteInterface(std::string_view route_table) {
  std::optional<std::string> best;
  std::uint32_t best_metric = 0;
  while (!route_table.empty()) {
    const std::size_t end = route_table.find('\n');
    const std::string_view line = route_table.substr(0, end);
    // A last line without a newline gives npos; removing all that remains then ends the loop.
    route_table.remove_prefix(end == std::string_view::npos ? route_table.size() : end + 1);

    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the header
    // line fails the number checks.
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 8) continue;
    const auto destination = ParseNumber<std::uint32_t>(fields[1], 16);
    const auto flags = ParseNumber<std::uint32_t>(fields[3], 16);
    const auto metric = ParseNumber<std::uint32_t>(fields[6], 10);
    const auto mask = ParseNumber<std::uint32_t>(fields[7], 16);
    if (!destination || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0) continue;
    // Both bits are required: flags 0003 pass and 0001 fail. 0203 passes here and is dropped by
    // the reject test that follows.
    if ((*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    if ((*flags & kRouteReject) != 0) continue;
    if (!IsValidInterfaceName(fields[0])) continue;
    // The strict comparison keeps the earlier of equal routes: with metrics 100, 50, 50 the second
    // line wins.
    if (!best || *metric < best_metric) {
      best = std::string(fields[0]);
      best_metric = *metric;
    }
  }
  return best;
}

std::optional<std::array<unsigned char, 6>> ParseHardwareAddress(std::string_view text) {
  text = TrimNewline(text);
  // Six pairs and five colons make 17 characters. Fixing the length first keeps the indexing below
  // in bounds: for i = 1 the colon is at 2 and the pair starts at 3.
  constexpr std::size_t kTextLength = 6 * 3 - 1;
  if (text.size() != kTextLength) return std::nullopt;
  std::array<unsigned char, 6> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    const std::string_view pair = text.substr(i * 3, 2);
    // Two hex digits give at most 255, so the cast below loses nothing.
    const auto value = ParseNumber<unsigned int>(pair, 16);
    if (!value) return std::nullopt;
    address[i] = static_cast<unsigned char>(*value);
  }
  return address;
}

SysfsInterfaceRegistry::SysfsInterfaceRegistry() : SysfsInterfaceRegistry(Paths{}) {}

SysfsInterfaceRegistry::SysfsInterfaceRegistry(Paths paths) : paths_(std::move(paths)) {}

bool SysfsInterfaceRegistry::IsEthernetWithSixByteAddress(const std::string& interface) const {
  if (!IsValidInterfaceName(interface)) return false;
  const std::string directory = paths_.class_net + "/" + interface;
  // An attribute that cannot be read or parsed is nullopt, which compares unequal to both numbers,
  // so the interface is rejected.
  return ReadDecimalAttribute(directory + "/type") == kHardwareTypeEthernet &&
         ReadDecimalAttribute(directory + "/addr_len") == 6;
}

std::optional<std::string> SysfsInterfaceRegistry::PrimaryInterface() const {
  std::optional<BoundedText> table = ReadBoundedFile(paths_.route_table, kMaximumRouteTableBytes);
  if (!table) return std::nullopt;
  std::optional<std::string> interface = SelectDefaultRouteInterface(table->text);
  // When the best route leads through a tunnel, for example, there is no primary interface; the
  // next best route is not tried.
  if (!interface || !IsEthernetWithSixByteAddress(*interface)) return std::nullopt;
  return interface;
}

std::vector<std::string> SysfsInterfaceRegistry::EthernetInterfaces() const {
  std::vector<std::string> interfaces;
  std::error_code error;
  // Passing the error code keeps construction and increment from reporting failures by exception.
  // An error ends the loop, and the names gathered so far are returned.
  for (std::filesystem::directory_iterator entry(paths_.class_net, error), end;
       !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (IsEthernetWithSixByteAddress(name)) interfaces.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting makes the iteration order repeatable.
  std::ranges::sort(interfaces);
  return interfaces;
}

int SysfsInterfaceRegistry::GetMatchingServices(
    std::optional<password::MatchingDictionary> matching, RegistryObject* iterator) {
  if (!matching || iterator == nullptr) return kRegistryBadArgument;

  Iterator found;
  const auto& wanted = matching->property_match;
  // This is also true for an empty property match, which therefore places no restriction on the
  // interfaces.
  const bool only_known_keys = std::ranges::all_of(
      wanted, [](const auto& entry) { return entry.first == password::kPrimaryInterfaceKey; });
  // An unknown class or key is not an error: the call succeeds with an empty iterator, which the
  // caller still has to release.
  if (matching->service_class == password::kEthernetInterfaceClass && only_known_keys) {
    const std::optional<std::string> primary = PrimaryInterface();
    const auto primary_wanted = wanted.find(password::kPrimaryInterfaceKey);
    // With eth0 and eth1 present and eth0 primary, no property gives both, true gives eth0 and
    // false gives eth1. Without a primary interface, true gives none and false gives both.
    if (primary_wanted == wanted.end()) {
      found.interfaces = EthernetInterfaces();
    } else if (primary_wanted->second) {
      if (primary) found.interfaces.push_back(*primary);
    } else {
      found.interfaces = EthernetInterfaces();
      if (primary) std::erase(found.interfaces, *primary);
    }
  }
  *iterator = Add(std::move(found));
  return kRegistrySuccess;
}

// The name is copied out under the lock, and the lock is dropped before Add(), which takes the
// same non-recursive mutex. Each service returned is a new handle for the caller to release. An
// exhausted iterator, an unknown handle and a handle of another kind all give kNoRegistryObject.
RegistryObject SysfsInterfaceRegistry::IteratorNext(RegistryObject iterator) {
  std::string interface;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(iterator);
    if (object == objects_.end()) return kNoRegistryObject;
    auto* list = std::get_if<Iterator>(&object->second);
    if (list == nullptr || list->next == list->interfaces.size()) return kNoRegistryObject;
    interface = list->interfaces[list->next++];
  }
  return Add(Service{std::move(interface)});
}

int SysfsInterfaceRegistry::GetParentEntry(RegistryObject entry, std::string_view plane,
                                           RegistryObject* parent) {
  if (parent == nullptr || plane != password::kServicePlane) return kRegistryBadArgument;
  std::string interface;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(entry);
    if (object == objects_.end()) return kRegistryBadArgument;
    // A controller is the top of the chain, so asking for its parent is "not found", while an
    // iterator handle is a bad argument.
    if (std::holds_alternative<Controller>(object->second)) return kRegistryNotFound;
    auto* service = std::get_if<Service>(&object->second);
    if (service == nullptr) return kRegistryBadArgument;
    interface = service->interface;
  }
  *parent = Add(Controller{std::move(interface)});
  return kRegistrySuccess;
}

std::optional<std::vector<unsigned char>> SysfsInterfaceRegistry::CreateDataProperty(
    RegistryObject entry, std::string_view key) {
  if (key != password::kMacAddressKey) return std::nullopt;
  std::string interface;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(entry);
    if (object == objects_.end()) return std::nullopt;
    auto* controller = std::get_if<Controller>(&object->second);
    // A service handle is refused here; the caller has to go through GetParentEntry() first.
    if (controller == nullptr) return std::nullopt;
    interface = controller->interface;
  }
  // The interface may have gone or changed since it was matched: check again.
  if (!IsEthernetWithSixByteAddress(interface)) return std::nullopt;
  std::optional<BoundedText> text =
      ReadBoundedFile(paths_.class_net + "/" + interface + "/address", kMaximumAttributeBytes);
  if (!text || text->truncated) return std::nullopt;
  std::optional<std::array<unsigned char, 6>> address = ParseHardwareAddress(text->text);
  if (!address) return std::nullopt;
  return std::vector<unsigned char>(address->begin(), address->end());
}

// Services and controllers hold their own copy of the name, so a service can be released while its
// controller stays usable.
int SysfsInterfaceRegistry::ObjectRelease(RegistryObject object) {
  std::lock_guard lock(mutex_);
  return objects_.erase(object) == 1 ? kRegistrySuccess : kRegistryBadArgument;
}

std::size_t SysfsInterfaceRegistry::LiveObjectCount() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

RegistryObject SysfsInterfaceRegistry::Add(Object object) {
  std::lock_guard lock(mutex_);
  // The counter may wrap around, so the loop steps over the reserved "no object" value and handles
  // still in use.
  do {
    ++last_handle_;
  } while (last_handle_ == kNoRegistryObject || objects_.contains(last_handle_));
  objects_.emplace(last_handle_, std::move(object));
  return last_handle_;
}

}  // namespace ardo::platform_linux
