// Where the keyboard goes when a password box loses it without the user
// asking: nowhere. Once parked, the browser window drops every key until the
// user clicks in it (or presses Ctrl+L), so that a page that hides, moves,
// removes or covers the box, or opens a dialog, never receives the keys the
// user meant for the box.
#pragma once

#include <gtk/gtk.h>

namespace ardo::browser {

class KeyboardGuard {
 public:
  explicit KeyboardGuard(GtkWindow* window);
  ~KeyboardGuard();
  KeyboardGuard(const KeyboardGuard&) = delete;
  KeyboardGuard& operator=(const KeyboardGuard&) = delete;

  // Clears the window's focus and drops keys from now on.
  void Park();
  void Unpark() { parked_ = false; }
  bool parked() const { return parked_; }

  // Whether the event being handled is the user's own input (a click or a
  // key), as opposed to something the page set off.
  static bool InUserInput();

 private:
  static gboolean OnButtonPress(GSignalInvocationHint* hint, guint count, const GValue* params,
                                gpointer self);
  static gboolean ClearFocus(gpointer self);

  GtkWindow* window_;
  bool parked_ = false;
  guint press_signal_ = 0;
  gulong press_hook_ = 0;
  guint clear_source_ = 0;
};

}  // namespace ardo::browser
