#include "platform/linux/random_source_linux.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/secure_wipe.h"

namespace ardo::platform_linux {

GetrandomSource::GetrandomSource() : GetrandomSource(&::getrandom) {}

GetrandomSource::GetrandomSource(GetrandomFunction getrandom_function)
    : getrandom_(getrandom_function) {}

bool GetrandomSource::Fill(std::span<unsigned char> output) {
  std::size_t filled = 0;
  while (filled < output.size()) {
    const ssize_t got = getrandom_(output.data() + filled, output.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes for a non-empty request would loop for ever: treat it as
    // the failure it is.
    if (got <= 0 || static_cast<std::size_t>(got) > output.size() - filled) {
      SecureWipe(output.data(), output.size());
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace ardo::platform_linux
