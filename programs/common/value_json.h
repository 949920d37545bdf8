// Values between a host's JSON messages and the bundle interface (ardo-host,
// ardo-native-host).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

// An argument as the page would pass it: a JSON string is text (ending at its
// first NUL, as a C string does), an integer that fits 32 bits a number,
// null no value. Anything else (fractions, booleans, objects, arrays) is
// refused with a reason. The returned value's text points into `json`.
std::optional<ardo_value> ArgumentFromJson(const nlohmann::json& json, std::string* reason);

// A result as JSON: text, number or null. Text that is not valid UTF-8 is
// given with replacement characters, and its exact bytes in *hex_bytes.
nlohmann::json ResultToJson(const ardo_value& value, std::optional<std::string>* hex_bytes);

}  // namespace ardo::programs
