// Values that cross between page script and a plug-in object.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ardo::host {

// "No value": what an operation without result gives script.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};

// A string argument or result is 8-bit text (UTF-8), taken up to its first
// NUL; numbers are signed or unsigned 32-bit.
using ScriptValue = std::variant<NoValue, std::string, int32_t, uint32_t>;

}  // namespace ardo::host
