// The masked password boxes of one view: a native GtkEntry (text hidden) per
// password element, in the GtkOverlay over the web view, placed over the
// element's rectangle as the page reports it. What the user types stays in
// the UI process: it goes to the plug-in as user events and never to the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/abi/ardo_plugin.h"
#include "programs/ardo-browser/click_guard.h"
#include "programs/ardo-browser/ipc_protocol.h"
#include "programs/ardo-browser/keyboard_owner.h"
#include "programs/ardo-browser/plugin_host.h"

namespace ardo::browser {

class PasswordOverlay {
 public:
  // What the user does with a box: the plug-in host's UserEvent.
  using UserEventSink = std::function<void(uint64_t element_id, ardo_user_action action,
                                           const std::string& text, uint16_t key_code)>;

  PasswordOverlay(GtkOverlay* overlay, WebKitWebView* view, KeyboardOwner* keyboard,
                  ClickGuard* clicks, UserEventSink sink);
  ~PasswordOverlay();
  PasswordOverlay(const PasswordOverlay&) = delete;
  PasswordOverlay& operator=(const PasswordOverlay&) = delete;

  void Create(uint64_t element_id);
  void Destroy(uint64_t element_id);
  // The plug-in changed the text itself (ClearText).
  void SetText(uint64_t element_id, const char* text);
  void Place(uint64_t element_id, const ipc::Geometry& geometry);
  // The page's focus reached the element: the box takes the keyboard when
  // the keyboard's owner lets the page give it (KeyboardOwner).
  void Focus(uint64_t element_id);
  // Where the box's text stands under the settle rule (settle_rule.h).
  BoxText TextState(uint64_t element_id) const;
  // A new document is coming: nothing shows until its elements report.
  void HideAll();
  // Zoom changed: every box is placed again.
  void Relayout();

  // The key codes of the C interface.
  static uint16_t KeyCode(guint keyval);

 private:
  struct Box;

  static gboolean OnChildPosition(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation,
                                  PasswordOverlay* self);
  static gboolean OnFocusIn(GtkWidget* entry, GdkEvent* event, Box* box);
  static gboolean OnFocusOut(GtkWidget* entry, GdkEvent* event, Box* box);
  static gboolean OnKeyPress(GtkWidget* entry, GdkEventKey* event, Box* box);
  static gboolean OnKeyRelease(GtkWidget* entry, GdkEventKey* event, Box* box);
  static void OnChanged(GtkEditable* entry, Box* box);
  static gboolean OnScroll(GtkWidget* entry, GdkEventScroll* event, Box* box);
  static gboolean OnButtonPress(GtkWidget* entry, GdkEventButton* event, Box* box);
  static gboolean OnPopupMenu(GtkWidget* entry, Box* box);
  void Show(Box& box);
  // The box's rectangle in the window, as it is drawn.
  GdkRectangle WindowRectangle(const ipc::Geometry& geometry) const;
  // The settle rule cleared what the user typed: the box and the plug-in
  // both hold the empty text.
  void ClearUnsettled(Box& box);
  // The box is going away with the keyboard: it goes nowhere.
  void ParkKeyboardIfFocused(Box& box);
  void SendToPage(const char* name, GVariant* parameters);

  GtkOverlay* overlay_;
  WebKitWebView* view_;
  KeyboardOwner* keyboard_;
  ClickGuard* clicks_;
  UserEventSink sink_;
  GtkCssProvider* css_;
  gulong position_handler_;
  std::map<uint64_t, std::unique_ptr<Box>> boxes_;
};

}  // namespace ardo::browser
