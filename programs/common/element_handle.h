// The host side of one plug-in object, shared by ardo-host and ardo-browser:
// the element handle (which destroys the object with itself), the result
// value a bundle fills in, the callbacks of the object into its host, and
// the text of a status code.
#pragma once

#include <span>
#include <string_view>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

// What people read for a status code.
std::string_view StatusText(ardo_status status);

// A result value that a bundle filled in, handed back to that bundle
// (release_value) when the holder goes.
class ResultValue {
 public:
  explicit ResultValue(const ardo_plugin& api) : api_(api) {}
  ~ResultValue() { api_.release_value(&value_); }
  ResultValue(const ResultValue&) = delete;
  ResultValue& operator=(const ResultValue&) = delete;

  ardo_value* get() { return &value_; }
  const ardo_value& value() const { return value_; }

 private:
  const ardo_plugin& api_;
  ardo_value value_{};
};

// What a plug-in object asks of its host. The texts are the bundle's, as it
// passed them (nullptr included); they are valid during the call only.
class ElementEvents {
 public:
  virtual ~ElementEvents() = default;
  virtual void CallPageFunction(const char* function_name) = 0;
  virtual void FieldTextChanged(const char* text) = 0;
};

// One plug-in object of a bundle. Its callbacks reach `events` until the
// handle is silenced (a destroy that waits for a bundle call to return) or
// goes; the handle stops watching the box and destroys the object when it
// goes. It never moves: the bundle holds its address.
class ElementHandle {
 public:
  ElementHandle(const ardo_plugin& api, ElementEvents* events) : api_(api), events_(events) {}
  ~ElementHandle() { Destroy(); }
  ElementHandle(const ElementHandle&) = delete;
  ElementHandle& operator=(const ElementHandle&) = delete;

  // Makes the object; false when the bundle made none. Without a container
  // the object cannot call page functions.
  bool Create(std::span<const ardo_argument> arguments, bool with_container);
  // Watches the box's text; true when the object has a box.
  bool WatchFieldText();

  ardo_status Invoke(const char* selector, std::span<const ardo_value> arguments,
                     ResultValue& result) const;
  ardo_status GetProperty(const char* key, ResultValue& result) const;
  ardo_status SetProperty(const char* key, const ardo_value& value) const;
  ardo_status UserEvent(ardo_user_event& event) const;

  // No callback reaches the host from now on.
  void Silence() { silenced_ = true; }
  bool silenced() const { return silenced_; }
  // Stops watching and destroys the object now; a second call does nothing.
  void Destroy();

 private:
  static void CallPageFunctionThunk(void* host_data, const char* function_name);
  static void FieldTextThunk(void* host_data, const char* text);

  const ardo_plugin& api_;
  ElementEvents* events_;
  ardo_container container_{};
  ardo_element* handle_ = nullptr;
  bool watching_ = false;
  bool silenced_ = false;
};

}  // namespace ardo::programs
