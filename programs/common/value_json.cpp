/*
 * Turns JSON messages into the values a bundle takes, and a bundle's results back into JSON.
 * ParseMessage reads the text, CallArguments converts the arguments one by one through
 * ArgumentFromJson, and ResultReply builds the answer through ResultToJson. Converted strings are
 * pointers into the parsed message, so it must stay alive and unchanged while those values are in
 * use.
 */
#include "programs/common/value_json.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ardo::programs {

std::optional<ardo_value> ArgumentFromJson(const nlohmann::json& json, std::string* reason) {
  ardo_value value{};
  if (json.is_null()) {
    value.kind = ARDO_VALUE_NONE;
    return value;
  }
  if (json.is_string()) {
    value.kind = ARDO_VALUE_STRING;
    // get_ref gives the string inside `json` itself; a copy would be destroyed on return and leave
    // the pointer dangling.
    value.string = json.get_ref<const std::string&>().c_str();
    return value;
  }
  if (json.is_number_integer()) {
    // The parser stores integers without a minus sign as unsigned and the others as signed, so
    // each kind has its own range test. 2147483647 becomes an INT32, 2147483648 a UINT32, and
    // 4294967296 is refused.
    if (json.is_number_unsigned()) {
      auto number = json.get<uint64_t>();
      if (number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        value.kind = ARDO_VALUE_INT32;
        value.int32 = static_cast<int32_t>(number);
        return value;
      }
      if (number <= std::numeric_limits<uint32_t>::max()) {
        value.kind = ARDO_VALUE_UINT32;
        value.uint32 = static_cast<uint32_t>(number);
        return value;
      }
    } else {
      auto number = json.get<int64_t>();
      if (number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max()) {
        value.kind = ARDO_VALUE_INT32;
        value.int32 = static_cast<int32_t>(number);
        return value;
      }
    }
    *reason = "numbers must fit 32 bits";
    return std::nullopt;
  }
  // This also catches 1.0, and integers too large for 64 bits, which the parser stores as floating
  // point.
  if (json.is_number()) {
    *reason = "numbers must be whole";
    return std::nullopt;
  }
  *reason = std::string("a ") + json.type_name() + " is not a string, a number or null";
  return std::nullopt;
}

namespace {

// Building a json string checks nothing; dump, with its default error handling, throws type_error
// on invalid UTF-8.
bool IsValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would index outside kDigits.
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace

nlohmann::json ResultToJson(const ardo_value& value, std::optional<std::string>* hex_bytes) {
  switch (value.kind) {
    case ARDO_VALUE_STRING: {
      std::string text = value.string != nullptr ? value.string : "";
      // *hex_bytes is written only in this case, so an optional that comes in empty stays empty
      // for valid text.
      if (!IsValidUtf8(text)) *hex_bytes = Hex(text);
      return text;
    }
    case ARDO_VALUE_INT32:
      return value.int32;
    case ARDO_VALUE_UINT32:
      return value.uint32;
    case ARDO_VALUE_NONE:
      break;
  }
  return nullptr;
}

namespace {

// Not derived from the library's exceptions, so that ParseMessage can catch it apart from syntax
// errors.
struct NestedTooDeep {};

}  // namespace

std::optional<nlohmann::json> ParseMessage(const std::string& text, int max_depth,
                                           std::string* error) {
  try {
    return nlohmann::json::parse(
        text, [max_depth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Plain values count as a level too: with max_depth 2, {"args":[]} passes, but
          // {"args":[1]} is refused at the 1, which is at depth 2.
          if (depth >= max_depth) throw NestedTooDeep{};  // depth counts from 0
          return true;
        });
  } catch (const NestedTooDeep&) {
    *error = "not JSON: nested deeper than " + std::to_string(max_depth) + " levels";
  } catch (const nlohmann::json::exception& failure) {
    std::string reason = failure.what();
    auto last_read = reason.find("; last read");
    if (last_read != std::string::npos) reason.erase(last_read);
    *error = "not JSON: " + reason;
  }
  return std::nullopt;
}

std::vector<ardo_value> CallArguments(const nlohmann::json& message) {
  static const nlohmann::json kNoArguments = nlohmann::json::array();
  // Both choices are const lvalues, so this binds without a copy. With a temporary array as the
  // second choice, the arguments would be copied, and the returned text pointers would dangle.
  const nlohmann::json& arguments = message.contains("args") ? message["args"] : kNoArguments;
  if (!arguments.is_array()) throw std::runtime_error("\"args\" must be an array");
  std::vector<ardo_value> values;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string reason;
    auto value = ArgumentFromJson(arguments[i], &reason);
    if (!value) throw std::runtime_error("argument " + std::to_string(i + 1) + ": " + reason);
    values.push_back(*value);
  }
  return values;
}

nlohmann::json ResultReply(const ardo_value& value) {
  std::optional<std::string> hex;
  nlohmann::json reply{{"ok", true}, {"result", ResultToJson(value, &hex)}};
  if (hex) reply["resultHex"] = *hex;
  return reply;
}

}  // namespace ardo::programs
