// The machine identifiers the second and third envelopes carry, kept for a
// short time so that a page calling for envelopes in a loop does not make
// every call read the mount table, the routing table and the interface files
// again (and write the address's description again).
//
// Lifetime: identifiers read by GetDiskID and GetMacAddress are kept for
// kMachineIdentifierLifetime after they were read, or until a source is
// installed or put back (SetProcessMountTable, ScopedInterfaceRegistry, ...),
// whichever comes first; the next Get then reads both anew. The one-second
// lifetime bounds how long an envelope can carry an identifier that has
// changed (a new default route, a remounted root).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "password/protection/machine_identifiers.h"

namespace ardo::password {

inline constexpr std::chrono::milliseconds kMachineIdentifierLifetime{1000};

struct MachineIdentifiers {
  std::array<unsigned char, kDiskIdLength> disk_id{};
  std::array<unsigned char, kMacAddressLength> mac_address{};
};

class MachineIdentifierCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` tells the time the lifetime is measured on (tests give their own).
  explicit MachineIdentifierCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // The identifiers of the current sources: those kept, while they are
  // younger than the lifetime and were read from the sources in use, else
  // both read anew (GetDiskID, then GetMacAddress).
  MachineIdentifiers Get();

 private:
  struct Kept {
    MachineIdentifiers identifiers;
    std::chrono::steady_clock::time_point read_at;
    std::uint64_t sources;
  };

  Clock clock_;
  std::mutex mutex_;
  std::optional<Kept> kept_;
};

// The cache the envelopes use: the installed one, else the process's.
MachineIdentifierCache& CurrentMachineIdentifierCache();

// Installs a cache for the lifetime of the guard (tests that drive the
// clock), then puts the previous one back. The cache must outlive the guard.
class ScopedMachineIdentifierCache {
 public:
  explicit ScopedMachineIdentifierCache(MachineIdentifierCache& cache);
  ~ScopedMachineIdentifierCache();
  ScopedMachineIdentifierCache(const ScopedMachineIdentifierCache&) = delete;
  ScopedMachineIdentifierCache& operator=(const ScopedMachineIdentifierCache&) = delete;

 private:
  MachineIdentifierCache* previous_;
};

}  // namespace ardo::password
