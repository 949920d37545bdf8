#include "password/control/ardo_secure_text_field.h"

namespace ardo::password {

void ArdoSecureTextField::init() {
  webView = nullptr;
  shouldBeginEditingAction.clear();
  shouldEndEditingAction.clear();
  editEnterKeyUpAction.clear();
}

void ArdoSecureTextField::callPage(const std::string& name) const {
  if (webView == nullptr) return;
  host::WebScriptObject* window = webView->windowScriptObject();
  if (window == nullptr) return;
  window->callWebScriptMethod(name, nullptr);
}

bool ArdoSecureTextField::textShouldBeginEditing(appkit::NSText*) {
  if (!shouldBeginEditingAction.empty()) callPage(shouldBeginEditingAction);
  return true;
}

bool ArdoSecureTextField::textShouldEndEditing(appkit::NSText*) {
  if (!shouldEndEditingAction.empty()) callPage(shouldEndEditingAction);
  return true;
}

void ArdoSecureTextField::keyUp(const appkit::NSEvent& event) {
  // Only the main keyboard's Return counts; the keypad's Enter (76) does not.
  // The name is not tested for emptiness: the page decides what "" means.
  if (event.keyCode() == appkit::kKeyCodeReturn) callPage(editEnterKeyUpAction);
}

}  // namespace ardo::password
