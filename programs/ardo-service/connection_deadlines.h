// Whole deadlines for the connections of one server: by when a request's
// headers must have arrived, by when its body, by when an answer must have
// gone out. A connection past its deadline is shut down (the descriptor stays
// its owner's to close), however steadily it trickles bytes in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace ardo::service_program {

class ConnectionDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // One connection's socket and its deadline.
  class Entry {
   public:
    explicit Entry(int fd) : fd_(fd) {}
    // From now on, `within` is what the connection has.
    void Set(Clock::duration within) {
      deadline_.store((Clock::now() + within).time_since_epoch().count());
    }
    // No deadline: the service itself is working on the request.
    void Clear() { deadline_.store(kNone); }

   private:
    friend class ConnectionDeadlines;
    static constexpr Clock::rep kNone = Clock::duration::max().count();
    const int fd_;
    std::atomic<Clock::rep> deadline_{kNone};
    bool shut_ = false;
  };

  ConnectionDeadlines();
  ~ConnectionDeadlines();
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

  // Entries are added when a connection is accepted and removed before its
  // descriptor is closed, so that no deadline ever shuts a reused number.
  void Add(Entry* entry);
  void Remove(Entry* entry);

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<Entry*> entries_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace ardo::service_program
