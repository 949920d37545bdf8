// The password box: a masked text field that calls a page function when the
// user begins editing, ends editing, or releases the Return key. Only the
// owning ArdoPassword reads its text.
#pragma once

#include <string>

#include "host/web_script_object.h"
#include "platform/appkit/ns_secure_text_field.h"

namespace ardo::password {

class ArdoSecureTextField : public appkit::NSSecureTextField {
 public:
  using appkit::NSSecureTextField::NSSecureTextField;

  // Forgets the page view and the three function names. The view loader has
  // built the field already; this resets only these four fields.
  void init();
  // Not retained: the host keeps the page view alive while the field lives.
  void setWebView(host::WebView* web_view) { webView = web_view; }

  void setShouldBeginEditiongAction(const char* name) { shouldBeginEditingAction = copy(name); }
  void setShouldEndEditiongAction(const char* name) { shouldEndEditingAction = copy(name); }
  void setEditEnterKeyUpAction(const char* name) { editEnterKeyUpAction = copy(name); }

  bool textShouldBeginEditing(appkit::NSText* text) override;
  bool textShouldEndEditing(appkit::NSText* text) override;
  void keyUp(const appkit::NSEvent& event) override;

 private:
  static std::string copy(const char* name) { return name == nullptr ? std::string() : name; }
  // Calls the page's global function with no arguments; nothing without a page.
  void callPage(const std::string& name) const;

  host::WebView* webView = nullptr;
  std::string shouldBeginEditingAction;
  std::string shouldEndEditingAction;
  std::string editEnterKeyUpAction;
};

}  // namespace ardo::password
