#include "service/store.h"

#include <thread>

namespace ardo::service {
namespace {

// Runs batches until one drops fewer rows than it may: the rest are not due
// yet, or are being written by a request and are left to the next round.
template <typename Batch>
int RemoveInBatches(const HousekeepingBatches& batches, Batch remove_batch) {
  const int rows = batches.rows > 0 ? batches.rows : 1;
  int removed = 0;
  for (;;) {
    if (batches.stop && batches.stop()) return removed;
    const int dropped = remove_batch(rows);
    removed += dropped;
    if (dropped < rows) return removed;
    std::this_thread::sleep_for(batches.pause);
  }
}

}  // namespace

int Store::RemoveExpiredItems(std::int64_t now, const HousekeepingBatches& batches) {
  return RemoveInBatches(batches, [&](int limit) { return RemoveExpiredItemsBatch(now, limit); });
}

int Store::RemoveForgottenFailures(std::int64_t forget_before, const HousekeepingBatches& batches) {
  return RemoveInBatches(
      batches, [&](int limit) { return RemoveForgottenFailuresBatch(forget_before, limit); });
}

}  // namespace ardo::service
