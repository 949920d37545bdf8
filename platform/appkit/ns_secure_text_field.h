// The masked single-line text field. It holds the typed text itself; the
// host's real widget (or the headless host's virtual one) reports what the
// user does through the user* operations, which play the platform text
// system's part: they ask the editing hooks and deliver key releases.
//
// Typed characters are stored as UTF-8 bytes, Linux's 8-bit encoding, and
// stringValue() returns them as one NUL-terminated string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "host/abi/ardo_plugin.h"
#include "platform/appkit/ns_view.h"

namespace ardo::appkit {

// The field editor handed to the editing hooks.
class NSText {};

class NSEvent {
 public:
  explicit NSEvent(uint16_t key_code) : key_code_(key_code) {}
  uint16_t keyCode() const { return key_code_; }

 private:
  uint16_t key_code_;
};

// Key codes of the keys that matter to the password box.
inline constexpr uint16_t kKeyCodeReturn = ARDO_KEY_CODE_RETURN;
inline constexpr uint16_t kKeyCodeKeypadEnter = ARDO_KEY_CODE_KEYPAD_ENTER;

class NSSecureTextField : public NSView {
 public:
  NSSecureTextField() = default;
  explicit NSSecureTextField(NSRect frame) : NSView(frame) {}
  ~NSSecureTextField() override;

  // The text as a NUL-terminated 8-bit string; valid until the text changes.
  const char* stringValue() const { return length_ == 0 ? "" : text_; }
  size_t length() const { return length_; }
  void setStringValue(const char* text);

  // The editing hooks; the base answers YES and the key hook does nothing.
  virtual bool textShouldBeginEditing(NSText* text);
  virtual bool textShouldEndEditing(NSText* text);
  virtual void keyUp(const NSEvent& event);

  // The text system's side, driven by the host.
  bool userBeginsEditing() { return textShouldBeginEditing(&field_editor_); }
  bool userEndsEditing() { return textShouldEndEditing(&field_editor_); }
  void userTypes(std::string_view text);
  void userReplacesText(std::string_view text);
  void userReleasesKey(uint16_t key_code) { keyUp(NSEvent(key_code)); }

  // Told whenever the program (not the user) changes the text, so that a
  // native widget showing the field can follow.
  void setProgramChangeObserver(std::function<void(const char*)> observer) {
    program_change_observer_ = std::move(observer);
  }

 private:
  void assign(std::string_view text);
  void append(std::string_view text);
  void reserve(size_t capacity);
  void wipe();

  // The password lives here only: a buffer that is wiped before it is freed
  // and never left behind when it grows.
  char* text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  NSText field_editor_;
  std::function<void(const char*)> program_change_observer_;
};

}  // namespace ardo::appkit
