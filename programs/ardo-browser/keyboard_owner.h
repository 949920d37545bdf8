// Where the browser window's keyboard is, decided in one place.
//
// Holders: a password box, the page (the web view), the browser's chrome
// (address bar, buttons), a page dialog, or nobody (parked: every key is
// dropped). The transitions, each with the user event that causes it:
//   a click on a widget        -> that widget's holder; ends parking
//   Tab, Shift+Tab             -> the next widget (out of a box: the page's
//                                 next field, which may be another box)
//   Ctrl+L                     -> the chrome (address bar); ends parking
//   the window loses the focus -> the holder stays, for when it comes back
//   a page dialog opens        -> the dialog; when the last one closes, the
//                                 holder it opened over
//   the box holding it is hidden, removed, moved off, or something the user
//   did not ask for takes it    -> nobody
// Nothing else moves it: not page script, not arrow, keypad or Ctrl+arrow
// keys (GTK's focus navigation), not input-method or emoji popups. Page
// script may move it into a box only while the page holds it because the
// user clicked into the page (or left a box by Tab) since the page last
// lost it to a box or the chrome.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace ardo::browser {

enum class KeyboardHolder { kNobody, kBox, kPage, kChrome, kDialog };

class KeyboardOwner {
 public:
  // The widget name every password box carries.
  static constexpr char kBoxName[] = "ardo-password-box";

  KeyboardOwner(GtkWindow* window, GtkWidget* view);
  ~KeyboardOwner();
  KeyboardOwner(const KeyboardOwner&) = delete;
  KeyboardOwner& operator=(const KeyboardOwner&) = delete;

  KeyboardHolder holder() const;
  // Told of every change of holder.
  void set_listener(std::function<void(KeyboardHolder)> listener) {
    listener_ = std::move(listener);
  }

  // The box holding the keyboard is going: nobody holds it until the user
  // clicks or presses Ctrl+L.
  void Park();
  bool parked() const { return parked_; }

  // Whether page script may move the keyboard into a box now.
  bool PageMayFocusBox() const;
  // A box handed the keyboard to the page by Tab or Shift+Tab.
  void TabbedIntoPage() { page_chosen_ = true; }

  // Whether the event being handled is one of the user's transitions above:
  // a click, Tab or Shift+Tab, Ctrl+L.
  static bool InUserTransition();

  // The window's key press, before anything else sees it: true when the
  // key is used up (dropped, or one of the browser's own keys).
  bool OnWindowKeyPress(GdkEventKey* event);
  // Ctrl+L.
  void FocusAddressBar(GtkWidget* address_bar);

  // A page dialog: shown over the window, keeping the holder for its close.
  void DialogOpened();
  void DialogClosed();

 private:
  static gboolean OnButtonPress(GSignalInvocationHint* hint, guint count, const GValue* params,
                                gpointer self);
  static void OnSetFocus(GtkWindow* window, GtkWidget* widget, KeyboardOwner* self);
  static gboolean ClearFocus(gpointer self);
  static bool IsTabKey(guint keyval);
  void Changed();

  GtkWindow* window_;
  GtkWidget* view_;
  bool parked_ = false;
  bool page_chosen_ = false;
  int dialogs_ = 0;
  KeyboardHolder last_ = KeyboardHolder::kNobody;
  std::function<void(KeyboardHolder)> listener_;
  guint press_signal_ = 0;
  gulong press_hook_ = 0;
  gulong focus_handler_ = 0;
  guint clear_source_ = 0;
};

}  // namespace ardo::browser
