// Values between a host's JSON messages and the bundle interface (ardo-host,
// ardo-native-host).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// A host's message read as JSON, or nullopt and the reason in *error ("not
// JSON: ..."). Values nested deeper than max_depth levels (the message itself
// is level 1) are refused while they are read, since copying or writing them
// would exhaust the stack. The reason never quotes the text the parser read
// last: that text may be what the user typed into the password box.
std::optional<nlohmann::json> ParseMessage(const std::string& text, int max_depth,
                                           std::string* error);

// The arguments of a call message ("args", an array; none when absent), as
// the page would pass them. Throws std::runtime_error with the reason when
// one cannot be passed. The values' text points into `message`.
std::vector<ardo_value> CallArguments(const nlohmann::json& message);

// The answer to a call or read that gave a value: ok, the result, and the
// result's exact bytes in "resultHex" when they are not valid UTF-8.
nlohmann::json ResultReply(const ardo_value& value);

}  // namespace ardo::programs
