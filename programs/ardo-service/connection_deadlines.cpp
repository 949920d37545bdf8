#include "programs/ardo-service/connection_deadlines.h"

#include <sys/socket.h>

namespace ardo::service_program {

ConnectionDeadlines::ConnectionDeadlines() : watcher_([this] { Watch(); }) {}

ConnectionDeadlines::~ConnectionDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

void ConnectionDeadlines::Add(Entry* entry) {
  std::lock_guard lock(mutex_);
  entries_.insert(entry);
}

void ConnectionDeadlines::Remove(Entry* entry) {
  std::lock_guard lock(mutex_);
  entries_.erase(entry);
}

void ConnectionDeadlines::Watch() {
  // Deadlines are kept to within a tenth of a second.
  constexpr auto kRound = std::chrono::milliseconds(100);
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRound, [this] { return stopping_; })) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    for (Entry* entry : entries_) {
      if (!entry->shut_ && entry->deadline_.load() <= now) {
        // The server's loop sees the end of the stream and closes it.
        shutdown(entry->fd_, SHUT_RDWR);
        entry->shut_ = true;
      }
    }
  }
}

}  // namespace ardo::service_program
