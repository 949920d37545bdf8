/*
 * Keeps the text in a hand-managed buffer that is wiped before it is freed. Typing goes through
 * append(), and replacement through assign(), which clears and then appends; setStringValue() also
 * tells the observer. length_ leaves out the closing NUL, while capacity_ has room for it.
 */
#include "platform/appkit/ns_secure_text_field.h"

#include <cstring>

#include "base/secure_wipe.h"

namespace ardo::appkit {

NSSecureTextField::~NSSecureTextField() { wipe(); }

void NSSecureTextField::wipe() {
  if (text_ != nullptr) {
    SecureWipe(text_, capacity_);
    delete[] text_;
  }
  text_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void NSSecureTextField::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  // Capacity starts at 64 and doubles: a request for 200 bytes on an empty field gives 256.
  size_t grown = capacity_ == 0 ? 64 : capacity_;
  while (grown < capacity) grown *= 2;
  auto* bigger = new char[grown];
  std::memset(bigger, 0, grown);
  if (text_ != nullptr) {
    std::memcpy(bigger, text_, length_);
    SecureWipe(text_, capacity_);
    delete[] text_;
  }
  text_ = bigger;
  capacity_ = grown;
}

void NSSecureTextField::append(std::string_view text) {
  // A NUL ends the text, as it ends any C string the host hands over.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  }
  if (text.empty()) return;
  // The extra byte is for the NUL: adding "wo" to "pass" asks for 4 + 2 + 1 = 7.
  reserve(length_ + text.size() + 1);
  // reserve() left a buffer: capacity_ is 0 whenever text_ is null.
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
  std::memcpy(text_ + length_, text.data(), text.size());
  length_ += text.size();
  text_[length_] = '\0';
}

void NSSecureTextField::assign(std::string_view text) {
  // The buffer is wiped but kept for reuse. With empty new text append() returns early, and the
  // zero length makes stringValue() return "".
  if (text_ != nullptr) SecureWipe(text_, capacity_);
  length_ = 0;
  append(text);
}

void NSSecureTextField::setStringValue(const char* text) {
  assign(text == nullptr ? std::string_view() : std::string_view(text));
  if (program_change_observer_) program_change_observer_(stringValue());
}

bool NSSecureTextField::textShouldBeginEditing(NSText*) { return true; }
bool NSSecureTextField::textShouldEndEditing(NSText*) { return true; }
void NSSecureTextField::keyUp(const NSEvent&) {}

void NSSecureTextField::userTypes(std::string_view text) { append(text); }
void NSSecureTextField::userReplacesText(std::string_view text) { assign(text); }

}  // namespace ardo::appkit
