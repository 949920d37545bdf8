// Bundle calls in progress, for one host. A bundle call can let the host's
// other work run before it returns (a page function it calls, a prompt's
// dialog with its nested main loop), and that work can ask for an element to
// go. An object is never pulled away under a call still running: the host
// silences it and defers the destroy until the outermost call returns.
#pragma once

#include <functional>
#include <vector>

namespace ardo::programs {

class BundleCalls {
 public:
  // `on_idle` runs whenever the outermost call has returned, after the
  // deferred work (a host delivers the user's events that waited).
  explicit BundleCalls(std::function<void()> on_idle = {}) : on_idle_(std::move(on_idle)) {}
  BundleCalls(const BundleCalls&) = delete;
  BundleCalls& operator=(const BundleCalls&) = delete;

  // Marks one bundle call for its lifetime.
  class Scope {
   public:
    explicit Scope(BundleCalls& calls) : calls_(calls) { ++calls_.depth_; }
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BundleCalls& calls_;
  };

  bool InCall() const { return depth_ > 0; }

  // Runs `work` now when no call is in progress, else once the outermost
  // call has returned (in the order asked). False when it was deferred.
  bool RunOrDefer(std::function<void()> work);

 private:
  int depth_ = 0;
  std::vector<std::function<void()>> deferred_;
  std::function<void()> on_idle_;
};

}  // namespace ardo::programs
