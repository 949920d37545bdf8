#include "password/protection/machine_identifier_cache.h"

#include <atomic>
#include <utility>

namespace ardo::password {
namespace {

std::atomic<MachineIdentifierCache*> installed_cache{nullptr};

}  // namespace

MachineIdentifierCache::MachineIdentifierCache(Clock clock) : clock_(std::move(clock)) {}

MachineIdentifiers MachineIdentifierCache::Get() {
  const std::lock_guard lock(mutex_);
  const std::chrono::steady_clock::time_point now = clock_();
  const std::uint64_t sources = MachineIdentifierSourcesGeneration();
  if (kept_ && kept_->sources == sources && now >= kept_->read_at &&
      now - kept_->read_at < kMachineIdentifierLifetime) {
    return kept_->identifiers;
  }
  MachineIdentifiers identifiers;
  GetDiskID(identifiers.disk_id.data());
  GetMacAddress(identifiers.mac_address.data());
  kept_ = Kept{identifiers, now, sources};
  return identifiers;
}

MachineIdentifierCache& CurrentMachineIdentifierCache() {
  if (MachineIdentifierCache* cache = installed_cache.load()) return *cache;
  // Never destroyed: an envelope made during process exit still finds it.
  static auto* process_cache = new MachineIdentifierCache();
  return *process_cache;
}

ScopedMachineIdentifierCache::ScopedMachineIdentifierCache(MachineIdentifierCache& cache)
    : previous_(installed_cache.exchange(&cache)) {}
ScopedMachineIdentifierCache::~ScopedMachineIdentifierCache() { installed_cache.store(previous_); }

}  // namespace ardo::password
