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
//   a dialog opens             -> the dialog; when the last one closes, the
//                                 holder the first one opened over
//   the box holding it is hidden, removed, moved off, or something the user
//   did not ask for takes it    -> nobody
// A dialog is any modal window over the browser window, whoever opens it
// (the page's alert(), the key store's password, the signature dialog, one
// WebKit shows): the owner sees it come and go, so no dialog has to tell it.
// While one is open nothing in the browser window takes the keyboard; when
// the last closes, the keyboard is where it was, with a box's text as it
// was (not selected), or nowhere if that widget has gone.
// Nothing else moves it: not page script, not arrow, keypad or Ctrl+arrow
// keys (GTK's focus navigation), not input-method or emoji popups. Page
// script may move it into a box only while the page holds it because the
// user clicked into the page (or left a box by Tab) since the page last
// lost it to a box or the chrome.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <set>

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

 private:
  static gboolean OnButtonPress(GSignalInvocationHint* hint, guint count, const GValue* params,
                                gpointer self);
  static gboolean OnMap(GSignalInvocationHint* hint, guint count, const GValue* params,
                        gpointer self);
  static gboolean OnUnmap(GSignalInvocationHint* hint, guint count, const GValue* params,
                          gpointer self);
  static GtkWidget* Widget(guint count, const GValue* params);
  bool IsDialog(GtkWidget* widget) const;
  void DialogOpened(GtkWidget* dialog);
  void DialogClosed(GtkWidget* dialog);
  void SetReturnWidget(GtkWidget* widget);
  static void OnSetFocus(GtkWindow* window, GtkWidget* widget, KeyboardOwner* self);
  static gboolean ClearFocus(gpointer self);
  static bool IsTabKey(guint keyval);
  void Changed();

  GtkWindow* window_;
  GtkWidget* view_;
  bool parked_ = false;
  bool page_chosen_ = false;
  std::set<GtkWidget*> dialogs_;  // mapped, so never freed while listed
  // Where the keyboard goes back to when the last dialog closes.
  GtkWidget* return_to_ = nullptr;
  KeyboardHolder last_ = KeyboardHolder::kNobody;
  std::function<void(KeyboardHolder)> listener_;
  guint press_signal_ = 0;
  gulong press_hook_ = 0;
  guint map_signal_ = 0;
  gulong map_hook_ = 0;
  guint unmap_signal_ = 0;
  gulong unmap_hook_ = 0;
  gulong focus_handler_ = 0;
  guint clear_source_ = 0;
};

}  // namespace ardo::browser
