#include "host/bundle_adapter.h"

#include <cstring>

namespace ardo::host {

// The table's marks are the C interface's flags, number for number.
static_assert(static_cast<unsigned>(PasswordUse::none) == ARDO_PASSWORD_UNUSED);
static_assert(static_cast<unsigned>(PasswordUse::reads) == ARDO_PASSWORD_READS);
static_assert(static_cast<unsigned>(PasswordUse::changes) == ARDO_PASSWORD_CHANGES);

ardo_status toStatus(CallStatus status) {
  switch (status) {
    case CallStatus::ok:
      return ARDO_OK;
    case CallStatus::unknownSelector:
      return ARDO_ERROR_UNKNOWN_SELECTOR;
    case CallStatus::excluded:
      return ARDO_ERROR_EXCLUDED;
    case CallStatus::argumentCount:
      return ARDO_ERROR_ARGUMENT_COUNT;
    case CallStatus::argumentType:
      return ARDO_ERROR_ARGUMENT_TYPE;
    case CallStatus::unknownKey:
      return ARDO_ERROR_UNKNOWN_KEY;
    case CallStatus::readOnly:
      return ARDO_ERROR_READ_ONLY;
  }
  // The switch has no default, so a status without a case ends here as an internal failure.
  return ARDO_ERROR_INTERNAL;
}

bool fromAbiValue(const ardo_value& value, ScriptValue& out) {
  switch (rawEnumerator(value.kind)) {
    case ARDO_VALUE_NONE:
      out = NoValue{};
      return true;
    case ARDO_VALUE_STRING:
      // Building a std::string from a null pointer is undefined, so a null text is refused and out
      // stays unchanged.
      if (value.string == nullptr) return false;
      out = std::string(value.string);
      return true;
    case ARDO_VALUE_INT32:
      out = value.int32;
      return true;
    case ARDO_VALUE_UINT32:
      out = value.uint32;
      return true;
  }
  return false;
}

void toAbiValue(const ScriptValue& value, ardo_value& out) {
  // NoValue matches no branch below, so this reset is what gives it kind NONE.
  out = ardo_value{};
  if (const auto* text = std::get_if<std::string>(&value)) {
    auto* copy = new char[text->size() + 1];
    std::memcpy(copy, text->c_str(), text->size() + 1);
    out.kind = ARDO_VALUE_STRING;
    out.string = copy;
  } else if (const auto* number = std::get_if<int32_t>(&value)) {
    out.kind = ARDO_VALUE_INT32;
    out.int32 = *number;
  } else if (const auto* unsigned_number = std::get_if<uint32_t>(&value)) {
    out.kind = ARDO_VALUE_UINT32;
    out.uint32 = *unsigned_number;
  }
}

void releaseAbiValue(ardo_value* value) noexcept {
  if (value == nullptr) return;
  if (value->kind == ARDO_VALUE_STRING) delete[] value->string;
  *value = ardo_value{};
}

}  // namespace ardo::host
