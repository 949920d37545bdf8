/*
 * Carries a host's calls to one plug-in object through the bundle's function table, and the
 * object's callbacks back to the host's ElementEvents. Create must succeed before the calls that
 * use the handle, and Destroy ends both directions.
 */
#include "programs/common/element_handle.h"

namespace ardo::programs {

std::string_view StatusText(ardo_status status) {
  switch (status) {
    case ARDO_OK:
      return "ok";
    case ARDO_ERROR_UNKNOWN_SELECTOR:
      return "the plug-in has no such method";
    case ARDO_ERROR_EXCLUDED:
      return "hidden from script";
    case ARDO_ERROR_ARGUMENT_COUNT:
      return "wrong number of arguments";
    case ARDO_ERROR_ARGUMENT_TYPE:
      return "an argument has the wrong type";
    case ARDO_ERROR_UNKNOWN_KEY:
      return "the plug-in has no such property";
    case ARDO_ERROR_READ_ONLY:
      return "the property is read-only";
    case ARDO_ERROR_NO_PASSWORD_FIELD:
      return "the element has no password box";
    case ARDO_ERROR_BAD_REQUEST:
      return "bad request";
    case ARDO_ERROR_INTERNAL:
      return "the plug-in failed";
  }
  // Reached for a number outside the cases above, which a bundle could still return through the C
  // interface.
  return "unknown status";
}

// A second call after a success keeps the existing object and ignores its arguments; after a
// failure it tries again.
bool ElementHandle::Create(std::span<const ardo_argument> arguments, bool with_container) {
  if (handle_ != nullptr) return true;
  // The bundle gets the address of this member, with `this` inside it, so it is filled in before
  // create is called.
  container_ = {this, &CallPageFunctionThunk};
  handle_ = api_.create(arguments.data(), arguments.size(), with_container ? &container_ : nullptr);
  return handle_ != nullptr;
}

bool ElementHandle::WatchFieldText() {
  // The table may leave watch_field_text null, which is treated like an object without a box.
  if (handle_ == nullptr || api_.watch_field_text == nullptr) return false;
  watching_ = api_.watch_field_text(handle_, &FieldTextThunk, this) == ARDO_OK;
  return watching_;
}

ardo_status ElementHandle::Invoke(const char* selector, std::span<const ardo_value> arguments,
                                  ResultValue& result) const {
  return api_.invoke(handle_, selector, arguments.data(), arguments.size(), result.get());
}

ardo_status ElementHandle::GetProperty(const char* key, ResultValue& result) const {
  return api_.get_property(handle_, key, result.get());
}

ardo_status ElementHandle::SetProperty(const char* key, const ardo_value& value) const {
  return api_.set_property(handle_, key, &value);
}

ardo_status ElementHandle::UserEvent(ardo_user_event& event) const {
  return api_.user_event(handle_, &event);
}

void ElementHandle::Destroy() {
  if (handle_ == nullptr) return;
  ardo_element* handle = handle_;
  // Cleared before the bundle is called, so a Destroy that comes in again during these calls
  // returns at once. The local copy serves the remaining steps.
  handle_ = nullptr;
  // The watch is removed while the object still exists, because its callback holds a pointer to
  // this handle.
  if (watching_) api_.watch_field_text(handle, nullptr, nullptr);
  watching_ = false;
  api_.destroy(handle);
}

void ElementHandle::CallPageFunctionThunk(void* host_data, const char* function_name) {
  auto* element = static_cast<ElementHandle*>(host_data);
  // host_data is the pointer registered with the bundle. Once the handle is silenced, or when it
  // has no events receiver, the call is dropped without a sign to the bundle.
  if (element == nullptr || element->silenced_ || element->events_ == nullptr) return;
  element->events_->CallPageFunction(function_name);
}

void ElementHandle::FieldTextThunk(void* host_data, const char* text) {
  auto* element = static_cast<ElementHandle*>(host_data);
  if (element == nullptr || element->silenced_ || element->events_ == nullptr) return;
  element->events_->FieldTextChanged(text);
}

}  // namespace ardo::programs
