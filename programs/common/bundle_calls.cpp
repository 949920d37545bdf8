#include "programs/common/bundle_calls.h"

#include <utility>

namespace ardo::programs {

BundleCalls::Scope::~Scope() {
  if (--calls_.depth_ != 0) return;
  // Deferred work may make bundle calls of its own, and those may defer more.
  while (!calls_.deferred_.empty() && calls_.depth_ == 0) {
    std::vector<std::function<void()>> work = std::exchange(calls_.deferred_, {});
    for (auto& item : work) item();
  }
  if (calls_.depth_ == 0 && calls_.on_idle_) calls_.on_idle_();
}

bool BundleCalls::RunOrDefer(std::function<void()> work) {
  if (depth_ > 0) {
    deferred_.push_back(std::move(work));
    return false;
  }
  work();
  return true;
}

}  // namespace ardo::programs
