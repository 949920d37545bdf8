// The two identifiers of this machine that the second and third envelopes
// carry: the root file system's identifier (8 bytes) and the primary network
// interface's hardware address (6 bytes). These functions cache nothing: every
// call asks the system again (the envelopes keep what they read for a second:
// machine_identifier_cache.h). An identifier that cannot be read is all zero.
//
// The system is reached through two small interfaces declared here, the mount
// table and an interface registry with iterator semantics; both are wholly
// defined in this header, so that their implementations need none of our
// libraries. The process uses
// the system's own unless a test installs another (ScopedMountTable,
// ScopedInterfaceRegistry).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardo::password {

inline constexpr std::size_t kDiskIdLength = 8;
inline constexpr std::size_t kMacAddressLength = 6;

// statfs's f_fsid as the kernel holds it: the first word, then the second.
using FileSystemId = std::array<std::uint32_t, 2>;

// The mounted file systems.
class MountTable {
 public:
  virtual ~MountTable() = default;
  // Mount points in the table's order, escapes decoded; empty when the table
  // cannot be read.
  virtual std::vector<std::string> MountPoints() = 0;
  // statfs of a mount point; nullopt when it fails.
  virtual std::optional<FileSystemId> FileSystemIdOf(const std::string& mount_point) = 0;
};

// Registry objects are handles, as the device registry hands them out; 0 is
// no object. Every handle a call returns is the caller's to release.
using RegistryObject = unsigned int;
inline constexpr RegistryObject kNoRegistryObject = 0;

// Platform result codes of the registry calls.
inline constexpr int kRegistrySuccess = 0;
inline constexpr int kRegistryGeneralFailure = 5;
inline constexpr int kRegistryBadArgument = static_cast<int>(0xE00002C2u);
inline constexpr int kRegistryNotFound = static_cast<int>(0xE00002F0u);

// Property names and the service class that the primary interface is found by.
inline constexpr std::string_view kEthernetInterfaceClass = "IOEthernetInterface";
inline constexpr std::string_view kPrimaryInterfaceKey = "IOPrimaryInterface";
inline constexpr std::string_view kMacAddressKey = "IOMACAddress";
inline constexpr std::string_view kServicePlane = "IOService";

// A service matching description: the class and the properties that a
// service must carry ("IOPropertyMatch").
struct MatchingDictionary {
  std::string service_class;
  std::map<std::string, bool, std::less<>> property_match;
};

// The device registry: network interfaces as services whose parents are
// their controllers, which carry the hardware address.
class InterfaceRegistry {
 public:
  virtual ~InterfaceRegistry() = default;
  // A matching description for a service class; nullopt when none can be made.
  virtual std::optional<MatchingDictionary> ServiceMatching(std::string_view service_class) {
    return MatchingDictionary{std::string(service_class), {}};
  }
  // An empty property dictionary; nullopt when none can be made.
  virtual std::optional<std::map<std::string, bool, std::less<>>> CreateMutableDictionary() {
    return std::map<std::string, bool, std::less<>>{};
  }
  // Looks the matching services up and stores an iterator over them. Takes
  // the description over; without one the lookup fails.
  virtual int GetMatchingServices(std::optional<MatchingDictionary> matching,
                                  RegistryObject* iterator) = 0;
  // The next service of an iterator, or kNoRegistryObject when it is done.
  virtual RegistryObject IteratorNext(RegistryObject iterator) = 0;
  // The parent of an entry in a plane.
  virtual int GetParentEntry(RegistryObject entry, std::string_view plane,
                             RegistryObject* parent) = 0;
  // A data property of an entry; nullopt when the entry has none of that name.
  virtual std::optional<std::vector<unsigned char>> CreateDataProperty(RegistryObject entry,
                                                                       std::string_view key) = 0;
  virtual int ObjectRelease(RegistryObject object) = 0;
};

// The sources in use: the installed ones, else the process's. Until the
// bundle chooses them (in bundle.cpp) the mount table is empty and every
// registry lookup fails.
MountTable& CurrentMountTable();
InterfaceRegistry& CurrentInterfaceRegistry();

// The process's sources, chosen once by the bundle; they must live until exit.
void SetProcessMountTable(MountTable& table);
void SetProcessInterfaceRegistry(InterfaceRegistry& registry);

// Changes whenever a source is set, installed or put back, so that what was
// read from the sources before can be told from what they give now.
std::uint64_t MachineIdentifierSourcesGeneration();

// Installs a source for the lifetime of the guard (tests, benchmarks), then
// puts the previous one back. Guards nest; the source must outlive the guard.
class ScopedMountTable {
 public:
  explicit ScopedMountTable(MountTable& table);
  ~ScopedMountTable();
  ScopedMountTable(const ScopedMountTable&) = delete;
  ScopedMountTable& operator=(const ScopedMountTable&) = delete;

 private:
  MountTable* previous_;
};

class ScopedInterfaceRegistry {
 public:
  explicit ScopedInterfaceRegistry(InterfaceRegistry& registry);
  ~ScopedInterfaceRegistry();
  ScopedInterfaceRegistry(const ScopedInterfaceRegistry&) = delete;
  ScopedInterfaceRegistry& operator=(const ScopedInterfaceRegistry&) = delete;

 private:
  InterfaceRegistry* previous_;
};

}  // namespace ardo::password

// Fills the 8-byte output with the f_fsid of the first file system of the
// mount table whose mount point is exactly "/": two 32-bit words, each least
// significant byte first. All zero when there is none. Returns 0.
int GetDiskID(unsigned char* output);

// Looks up the primary Ethernet interface and stores an iterator over it.
// Returns the lookup's result code (0 for success); diagnostics go to
// standard output.
int FindEthernetInterfaces(unsigned int* iterator);

// Copies the hardware address of each service the iterator yields into the
// first 6 bytes of the output (the last one wins). An output size of 5 or
// less returns 5 and writes nothing; otherwise all size bytes are zeroed
// first. Returns the last parent lookup's result, or 5 when the iterator
// yields nothing.
int GetMacAddress(unsigned int iterator, unsigned char* output, unsigned char size);

// Fills the 6-byte output with the primary interface's hardware address, or
// zeros. Returns the lookup's result code.
int GetMacAddress(unsigned char* output);
