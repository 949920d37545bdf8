// The kernel's cryptographically strong random source, getrandom(2), without
// flags: it waits until the kernel's pool is ready and then never fails for
// want of entropy. Interrupted and short reads are resumed; any other error
// is reported, never papered over with a weaker source.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "password/protection/random_source.h"

namespace ardo::platform_linux {

class GetrandomSource final : public password::RandomSource {
 public:
  using GetrandomFunction = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);

  GetrandomSource();
  // For tests: a stand-in for the system call.
  explicit GetrandomSource(GetrandomFunction getrandom_function);

  [[nodiscard]] bool Fill(std::span<unsigned char> output) override;

 private:
  GetrandomFunction getrandom_;
};

}  // namespace ardo::platform_linux
