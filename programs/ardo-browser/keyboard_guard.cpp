#include "programs/ardo-browser/keyboard_guard.h"

namespace ardo::browser {

KeyboardGuard::KeyboardGuard(GtkWindow* window) : window_(window) {
  // A click anywhere in the window gives the keyboard back, wherever the
  // click lands (the view, the address bar, a box, a page dialog).
  press_signal_ = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
  press_hook_ = g_signal_add_emission_hook(press_signal_, 0, &OnButtonPress, this, nullptr);
}

KeyboardGuard::~KeyboardGuard() {
  g_signal_remove_emission_hook(press_signal_, press_hook_);
  if (clear_source_ != 0) g_source_remove(clear_source_);
}

void KeyboardGuard::Park() {
  parked_ = true;
  // Not from inside the focus change that told us: GTK is still moving it.
  if (clear_source_ == 0) {
    clear_source_ = g_idle_add_full(G_PRIORITY_HIGH, &ClearFocus, this, nullptr);
  }
}

gboolean KeyboardGuard::ClearFocus(gpointer data) {
  auto* self = static_cast<KeyboardGuard*>(data);
  self->clear_source_ = 0;
  if (self->parked_) gtk_window_set_focus(self->window_, nullptr);
  return G_SOURCE_REMOVE;
}

bool KeyboardGuard::InUserInput() {
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  GdkEventType type = gdk_event_get_event_type(event);
  gdk_event_free(event);
  return type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE || type == GDK_KEY_PRESS ||
         type == GDK_KEY_RELEASE;
}

gboolean KeyboardGuard::OnButtonPress(GSignalInvocationHint*, guint count, const GValue* params,
                                      gpointer data) {
  auto* self = static_cast<KeyboardGuard*>(data);
  if (count > 0 && G_VALUE_HOLDS_OBJECT(&params[0])) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (widget != nullptr && gtk_widget_get_toplevel(widget) == GTK_WIDGET(self->window_)) {
      self->Unpark();
    }
  }
  return TRUE;  // stay hooked
}

}  // namespace ardo::browser
