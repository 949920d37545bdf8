/*
 * Keeps the random source in use as two atomic pointers, neither owning its object; a lookup
 * prefers the installed one, then the process's, then a source that can supply no bytes.
 */
#include "password/protection/random_source.h"

#include <atomic>

namespace ardo::password {
namespace {

std::atomic<RandomSource*> installed_random_source{nullptr};
std::atomic<RandomSource*> process_random_source{nullptr};

// Until the bundle chooses a source there is none: no weaker fallback.
class NoRandomSource final : public RandomSource {
 public:
  // An empty request counts as filled; even one byte is refused.
  bool Fill(std::span<unsigned char> output) override { return output.empty(); }
};

}  // namespace

RandomSource& CurrentRandomSource() {
  if (RandomSource* source = installed_random_source.load()) return *source;
  if (RandomSource* source = process_random_source.load()) return *source;
  static NoRandomSource none;
  return none;
}

void SetProcessRandomSource(RandomSource& source) { process_random_source.store(&source); }

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : previous_(installed_random_source.exchange(&source)) {}
// Guards must end in reverse order, since each restores the pointer it displaced.
ScopedRandomSource::~ScopedRandomSource() { installed_random_source.store(previous_); }

}  // namespace ardo::password
