/*
 * Builds a Clock that reads the system time and truncates it to whole seconds.
 */
#include "service/service_types.h"

#include <chrono>

namespace ardo::service {

Clock SystemClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

}  // namespace ardo::service
