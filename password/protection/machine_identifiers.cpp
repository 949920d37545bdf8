#include "password/protection/machine_identifiers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

namespace ardo::password {
namespace {

std::atomic<MountTable*> installed_mount_table{nullptr};
std::atomic<InterfaceRegistry*> installed_interface_registry{nullptr};
std::atomic<MountTable*> process_mount_table{nullptr};
std::atomic<InterfaceRegistry*> process_interface_registry{nullptr};
std::atomic<std::uint64_t> sources_generation{0};

// Every change of a source goes through here.
template <typename Source>
Source* Replace(std::atomic<Source*>& slot, Source* source) {
  Source* previous = slot.exchange(source);
  sources_generation.fetch_add(1);
  return previous;
}

// What a process has before its bundle chooses its sources: nothing mounted,
// no interfaces.
class NoMountTable final : public MountTable {
 public:
  std::vector<std::string> MountPoints() override { return {}; }
  std::optional<FileSystemId> FileSystemIdOf(const std::string&) override { return std::nullopt; }
};

// The inherited ServiceMatching and CreateMutableDictionary still succeed, so
// FindEthernetInterfaces gets as far as the lookup and returns 5 from there. The out parameters
// are set to no object, so a caller that wraps them in a RegistryHandle releases nothing.
class NoInterfaceRegistry final : public InterfaceRegistry {
 public:
  int GetMatchingServices(std::optional<MatchingDictionary>, RegistryObject* iterator) override {
    if (iterator != nullptr) *iterator = kNoRegistryObject;
    return kRegistryGeneralFailure;
  }
  RegistryObject IteratorNext(RegistryObject) override { return kNoRegistryObject; }
  int GetParentEntry(RegistryObject, std::string_view, RegistryObject* parent) override {
    if (parent != nullptr) *parent = kNoRegistryObject;
    return kRegistryGeneralFailure;
  }
  std::optional<std::vector<unsigned char>> CreateDataProperty(RegistryObject,
                                                               std::string_view) override {
    return std::nullopt;
  }
  int ObjectRelease(RegistryObject) override { return kRegistrySuccess; }
};

// Releases a registry handle on every path.
class RegistryHandle {
 public:
  RegistryHandle(InterfaceRegistry& registry, RegistryObject object)
      : registry_(registry), object_(object) {}
  ~RegistryHandle() {
    // Handle 0 means no object, so it must not reach ObjectRelease.
    if (object_ != kNoRegistryObject) registry_.ObjectRelease(object_);
  }
  // A copy would release the same handle a second time.
  RegistryHandle(const RegistryHandle&) = delete;
  RegistryHandle& operator=(const RegistryHandle&) = delete;
  RegistryObject get() const { return object_; }

 private:
  // Held by reference, so the registry must outlive the handle.
  InterfaceRegistry& registry_;
  RegistryObject object_;
};

// The description of a data value that goes to standard error when an
// address is read.
void ShowData(std::span<const unsigned char> data) {
  // The bytes 09 08 07 come out as "<CFData>{length = 3, bytes = 0x090807}".
  std::fprintf(stderr, "<CFData>{length = %zu, bytes = 0x", data.size());
  for (unsigned char byte : data) std::fprintf(stderr, "%02x", byte);
  std::fprintf(stderr, "}\n");
}

}  // namespace

MountTable& CurrentMountTable() {
  if (MountTable* table = installed_mount_table.load()) return *table;
  if (MountTable* table = process_mount_table.load()) return *table;
  // Static, so that the returned reference stays valid after the call.
  static NoMountTable none;
  return none;
}

InterfaceRegistry& CurrentInterfaceRegistry() {
  if (InterfaceRegistry* registry = installed_interface_registry.load()) return *registry;
  if (InterfaceRegistry* registry = process_interface_registry.load()) return *registry;
  static NoInterfaceRegistry none;
  return none;
}

void SetProcessMountTable(MountTable& table) { Replace(process_mount_table, &table); }
void SetProcessInterfaceRegistry(InterfaceRegistry& registry) {
  Replace(process_interface_registry, &registry);
}

std::uint64_t MachineIdentifierSourcesGeneration() { return sources_generation.load(); }

ScopedMountTable::ScopedMountTable(MountTable& table)
    : previous_(Replace(installed_mount_table, &table)) {}
ScopedMountTable::~ScopedMountTable() { Replace(installed_mount_table, previous_); }

ScopedInterfaceRegistry::ScopedInterfaceRegistry(InterfaceRegistry& registry)
    : previous_(Replace(installed_interface_registry, &registry)) {}
ScopedInterfaceRegistry::~ScopedInterfaceRegistry() {
  Replace(installed_interface_registry, previous_);
}

}  // namespace ardo::password

// The functions below keep their C-shaped names at global scope.
namespace password = ardo::password;

int GetDiskID(unsigned char* output) {
  // The length comes from the constant, not from the caller, so output must point to 8 writable
  // bytes.
  std::span<unsigned char, password::kDiskIdLength> disk_id(output, password::kDiskIdLength);
  // Zeroing first is what makes a missing root entry or a failed FileSystemIdOf read as all zero;
  // the return value is 0 in those cases too.
  std::ranges::fill(disk_id, 0);
  password::MountTable& table = password::CurrentMountTable();
  for (const std::string& mount_point : table.MountPoints()) {
    if (mount_point != "/") continue;
    if (std::optional<password::FileSystemId> id = table.FileSystemIdOf(mount_point)) {
      // Each word least significant byte first, whatever the host's order.
      for (std::size_t word = 0; word < id->size(); ++word) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
          // The word 0x04030201 becomes 01 02 03 04; the second word goes to bytes 4 to 7.
          disk_id[word * 4 + byte] = static_cast<unsigned char>((*id)[word] >> (8 * byte));
        }
      }
    }
    // Outside the id check on purpose of order: once a "/" entry is met the search ends, even if
    // its id could not be read, and later "/" entries are not tried.
    break;
  }
  return 0;
}

int FindEthernetInterfaces(unsigned int* iterator) {
  password::InterfaceRegistry& registry = password::CurrentInterfaceRegistry();
  std::optional<password::MatchingDictionary> matching =
      registry.ServiceMatching(password::kEthernetInterfaceClass);
  // Neither failure here ends the function. Without a description the lookup still runs and is
  // handed nullopt; without a property dictionary it runs with the class alone, so it is no longer
  // narrowed to the primary interface.
  if (!matching) {
    std::printf("IOServiceMatching returned a NULL dictionary.\n");
  } else if (auto property_match = registry.CreateMutableDictionary(); !property_match) {
    std::printf("CFDictionaryCreateMutable returned a NULL dictionary.\n");
  } else {
    property_match->insert_or_assign(std::string(password::kPrimaryInterfaceKey), true);
    matching->property_match = std::move(*property_match);
  }
  // The description is moved away here, so matching must not be read afterwards.
  const int result = registry.GetMatchingServices(std::move(matching), iterator);
  if (result != password::kRegistrySuccess) {
    std::printf("IOServiceGetMatchingServices returned 0x%08x\n", static_cast<unsigned>(result));
    return result;
  }
  return password::kRegistrySuccess;
}

int GetMacAddress(unsigned int iterator, unsigned char* output, unsigned char size) {
  // Stays 5 if the iterator yields nothing, which reports an empty walk as a failure.
  int result = password::kRegistryGeneralFailure;
  // This check has to precede the fill, since a refused buffer must stay untouched. It also
  // guarantees room for the 6 bytes copied below.
  if (size <= 5) return result;
  std::span<unsigned char> address(output, size);
  std::ranges::fill(address, 0);

  password::InterfaceRegistry& registry = password::CurrentInterfaceRegistry();
  // The loop ends on kNoRegistryObject, which is 0 and so converts to false.
  while (password::RegistryObject next = registry.IteratorNext(iterator)) {
    // Wrapped before anything can fail, so that the continue below still releases the service.
    password::RegistryHandle service(registry, next);
    password::RegistryObject parent_object = password::kNoRegistryObject;
    // Each turn overwrites result, so the caller learns about the last parent lookup only. A
    // missing address property does not change it.
    result = registry.GetParentEntry(service.get(), password::kServicePlane, &parent_object);
    if (result != password::kRegistrySuccess) {
      std::printf("IORegistryEntryGetParentEntry returned 0x%08x\n", static_cast<unsigned>(result));
      continue;
    }
    password::RegistryHandle parent(registry, parent_object);
    if (std::optional<std::vector<unsigned char>> data =
            registry.CreateDataProperty(parent.get(), password::kMacAddressKey)) {
      password::ShowData(*data);
      // A shorter property fills only its own bytes; the rest stays zero.
      const std::size_t count = std::min(data->size(), password::kMacAddressLength);
      std::copy_n(data->begin(), count, address.begin());
    }
  }
  return result;
}

int GetMacAddress(unsigned char* output) {
  std::span<unsigned char, password::kMacAddressLength> address(output,
                                                                password::kMacAddressLength);
  std::ranges::fill(address, 0);

  unsigned int iterator = password::kNoRegistryObject;
  if (const int result = FindEthernetInterfaces(&iterator); result != password::kRegistrySuccess) {
    return result;
  }
  // The walk can copy an address from one service and then end with a failed lookup on the next.
  // Collecting into a separate buffer keeps that address out of the caller's output, which stays
  // zero unless the final result is success.
  std::array<unsigned char, password::kMacAddressLength> found{};
  const int result = [&] {
    // The lambda's scope releases the iterator as soon as the walk ends. Handles belong to the
    // registry that issued them, and each function asks for the current registry anew, so the
    // source must not change between the lookup and this release.
    password::RegistryHandle held(password::CurrentInterfaceRegistry(), iterator);
    return GetMacAddress(held.get(), found.data(), static_cast<unsigned char>(found.size()));
  }();
  if (result == password::kRegistrySuccess) std::ranges::copy(found, address.begin());
  return result;
}
