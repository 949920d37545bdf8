#include "password/protection/random_source.h"

#include <atomic>

#include "platform/linux/system_sources.h"

namespace ardo::password {
namespace {

std::atomic<RandomSource*> installed_random_source{nullptr};

}  // namespace

RandomSource& CurrentRandomSource() {
  RandomSource* source = installed_random_source.load();
  return source != nullptr ? *source : platform_linux::SystemRandomSource();
}

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : previous_(installed_random_source.exchange(&source)) {}
ScopedRandomSource::~ScopedRandomSource() { installed_random_source.store(previous_); }

}  // namespace ardo::password
