// A certificate's serial number as people and pages write it: decimal
// digits only (no sign, no space, nothing after), at most 2^64 - 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ardo::service_program {

std::optional<std::uint64_t> ParseSerial(std::string_view text);

}  // namespace ardo::service_program
