#include "programs/ardo-native-host/prompt_throttle.h"

namespace ardo::native_host {

void PromptThrottle::Forget(TimePoint now) {
  for (auto entry = origins_.begin(); entry != origins_.end();) {
    Record& record = entry->second;
    std::erase_if(record.cancels, [now](TimePoint when) { return now - when >= kCancelWindow; });
    bool done = record.cancels.empty() && now >= record.quiet_until;
    entry = done ? origins_.erase(entry) : std::next(entry);
  }
}

bool PromptThrottle::MayShow(const std::string& origin) {
  TimePoint now = clock_();
  Forget(now);
  auto found = origins_.find(origin);
  return found == origins_.end() || now >= found->second.quiet_until;
}

void PromptThrottle::Cancelled(const std::string& origin) {
  // Read after the window closed: it may have been open a while.
  TimePoint now = clock_();
  Record& record = origins_[origin];
  record.cancels.push_back(now);
  if (record.cancels.size() >= kCancelsAllowed) {
    record.cancels.clear();
    record.quiet_until = now + kQuietTime;
  }
}

}  // namespace ardo::native_host
