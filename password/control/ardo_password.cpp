/*
 * Builds the password box's view from a nib, ties its field to the page and carries out the calls
 * made on it. webPlugInInitialize starts the load, adoptNibObject and connectOutlet take in the
 * nib's objects, and awakeFromNib needs the outlets set by then. The field may be missing, so code
 * here that uses it checks first; names of page functions are then merely kept in members.
 */
#include "password/control/ardo_password.h"

#include <algorithm>
#include <cstring>

#include "password/control/password_buffer.h"
#include "password/control/plugin_view.h"
#include "password/protection/bcd_codec.h"

namespace ardo::password {
namespace {

// The class bit of one password byte.
uint16_t characterClass(unsigned char byte) {
  // Each class has a bit of its own, so GetInputInfo can OR the classes of all bytes into one
  // mask.
  if (byte >= '0' && byte <= '9') return 2;
  if (byte >= 'A' && byte <= 'Z') return 4;
  if (byte >= 'a' && byte <= 'z') return 8;
  if ((byte >= 33 && byte <= 47) || (byte >= 58 && byte <= 64) || (byte >= 91 && byte <= 96) ||
      (byte >= 123 && byte <= 126)) {
    return 16;
  }
  if (byte == ' ') return 32;
  if (byte >= 160) return 64;
  // What is left is 0 to 31 and 127 to 159.
  return 1;
}

}  // namespace

std::unique_ptr<ArdoPassword> ArdoPassword::plugInViewWithArguments(
    const host::PluginArguments& arguments) {
  return std::make_unique<ArdoPassword>(arguments);
}

ArdoPassword::ArdoPassword(const host::PluginArguments& arguments) : pluginArguments(arguments) {}

ArdoPassword::~ArdoPassword() = default;

void ArdoPassword::webPlugInInitialize() {
  registerPluginView();
  // As with any view resource, whether it loaded is not consulted: without
  // it the object simply has no box.
  appkit::NSBundle::loadNibNamed("PluginView", *this);
}

void ArdoPassword::adoptNibObject(std::unique_ptr<appkit::NSView> object) {
  nibObjects_.push_back(std::move(object));
}

bool ArdoPassword::connectOutlet(std::string_view outlet, appkit::NSView* object) {
  if (outlet == "viewPanel") {
    viewPanel = object;
    return true;
  }
  if (outlet == "textPasswordField") {
    // An object of another class leaves the field null and the outlet reported as not connected.
    textPasswordField = dynamic_cast<ArdoSecureTextField*>(object);
    return textPasswordField != nullptr;
  }
  return false;
}

void ArdoPassword::awakeFromNib() {
  if (viewPanel == nullptr) return;
  setFrame(viewPanel->frame());
  addSubview(viewPanel);
  if (textPasswordField == nullptr) return;
  textPasswordField->init();
  host::WebPlugInContainer* container = pluginArguments.container();
  if (container == nullptr) return;
  host::WebFrame* frame = container->webFrame();
  if (frame == nullptr) return;
  textPasswordField->setWebView(frame->webView());
}

void ArdoPassword::SetSalt(const char* text) {
  if (text == nullptr) return;
  char copy[168] = {};
  // strncpy adds no NUL when it cuts the text, so the last byte of the zeroed copy is left alone:
  // at most 167 characters are decoded.
  std::strncpy(copy, text, sizeof copy - 1);
  unsigned char decoded[kSaltCapacity] = {};
  int count = 0;
  // The decoder's code is not needed: the bytes before whatever stopped it
  // are the salt.
  BCD_Decode(copy, static_cast<int>(std::strlen(copy)), decoded, kSaltCapacity, &count);
  // An empty decode keeps the previous salt. A shorter salt overwrites only its own bytes, so
  // readers must go by m_nSaltLength.
  if (count >= 1 && count <= kSaltCapacity) {
    std::memcpy(m_bSaltData.data(), decoded, static_cast<size_t>(count));
    m_nSaltLength = count;
  }
}

int32_t ArdoPassword::GetInputInfo() {
  PasswordBuffer password(*this);
  auto length = static_cast<uint16_t>(password.bytes().size());
  uint16_t classes = 0;
  for (unsigned char byte : password.bytes()) classes |= characterClass(byte);
  // Length in the upper half, classes in the lower: the bytes of ab1 give 3 * 65536 + (8 | 2) =
  // 196618.
  return static_cast<int32_t>(length) * 65536 + classes;
}

void ArdoPassword::ClearText() {
  if (textPasswordField != nullptr) textPasswordField->setStringValue("");
}

void ArdoPassword::setOnEditFocus(const char* name) {
  // A null name is kept as empty text, while the field is handed the null itself.
  onEditFocus_ = name == nullptr ? "" : name;
  if (textPasswordField != nullptr) textPasswordField->setShouldBeginEditiongAction(name);
}

void ArdoPassword::setOnEditBlur(const char* name) {
  onEditBlur_ = name == nullptr ? "" : name;
  if (textPasswordField != nullptr) textPasswordField->setShouldEndEditiongAction(name);
}

void ArdoPassword::setOnEditEnterKeyUp(const char* name) {
  onEditEnterKeyUp_ = name == nullptr ? "" : name;
  if (textPasswordField != nullptr) textPasswordField->setEditEnterKeyUpAction(name);
}

void ArdoPassword::GetPassword(char* buffer, int32_t size) const {
  if (buffer == nullptr || size <= 0) return;
  auto capacity = static_cast<size_t>(size);
  std::memset(buffer, 0, capacity);
  if (textPasswordField == nullptr) return;
  const char* text = textPasswordField->stringValue();
  // One byte stays free for the NUL that memset left: with size 4, the text secret comes back as
  // sec.
  size_t length = std::min(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
}

}  // namespace ardo::password
