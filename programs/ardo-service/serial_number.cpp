/*
 * Turns decimal text into a 64-bit number, or nothing unless the whole text is digits that fit.
 */
#include "programs/ardo-service/serial_number.h"

#include <charconv>

namespace ardo::service_program {

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t serial = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), serial);
  // "12x" leaves end at the x; 2^64 sets failure.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return serial;
}

}  // namespace ardo::service_program
