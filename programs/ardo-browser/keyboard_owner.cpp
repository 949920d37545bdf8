#include "programs/ardo-browser/keyboard_owner.h"

#include <string.h>

namespace ardo::browser {

KeyboardOwner::KeyboardOwner(GtkWindow* window, GtkWidget* view) : window_(window), view_(view) {
  // A click anywhere in the window gives the keyboard back, wherever the
  // click lands (the view, the address bar, a box).
  press_signal_ = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
  press_hook_ = g_signal_add_emission_hook(press_signal_, 0, &OnButtonPress, this, nullptr);
  map_signal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
  map_hook_ = g_signal_add_emission_hook(map_signal_, 0, &OnMap, this, nullptr);
  unmap_signal_ = g_signal_lookup("unmap", GTK_TYPE_WIDGET);
  unmap_hook_ = g_signal_add_emission_hook(unmap_signal_, 0, &OnUnmap, this, nullptr);
  focus_handler_ = g_signal_connect_after(window_, "set-focus", G_CALLBACK(OnSetFocus), this);
}

KeyboardOwner::~KeyboardOwner() {
  g_signal_remove_emission_hook(press_signal_, press_hook_);
  g_signal_remove_emission_hook(map_signal_, map_hook_);
  g_signal_remove_emission_hook(unmap_signal_, unmap_hook_);
  SetReturnWidget(nullptr);
  g_signal_handler_disconnect(window_, focus_handler_);
  if (clear_source_ != 0) g_source_remove(clear_source_);
}

KeyboardHolder KeyboardOwner::holder() const {
  if (!dialogs_.empty()) return KeyboardHolder::kDialog;
  GtkWidget* focus = gtk_window_get_focus(window_);
  if (parked_ || focus == nullptr) return KeyboardHolder::kNobody;
  if (focus == view_) return KeyboardHolder::kPage;
  if (strcmp(gtk_widget_get_name(focus), kBoxName) == 0) return KeyboardHolder::kBox;
  return KeyboardHolder::kChrome;
}

void KeyboardOwner::Changed() {
  KeyboardHolder now = holder();
  if (now == KeyboardHolder::kBox || now == KeyboardHolder::kChrome) page_chosen_ = false;
  // Tab from the chrome into the page is the user's choice too.
  if (now == KeyboardHolder::kPage && last_ != KeyboardHolder::kPage && InUserTransition()) {
    page_chosen_ = true;
  }
  if (now == last_) return;
  last_ = now;
  if (listener_) listener_(now);
}

void KeyboardOwner::Park() {
  parked_ = true;
  page_chosen_ = false;
  // Not from inside the focus change that told us: GTK is still moving it.
  if (clear_source_ == 0) {
    clear_source_ = g_idle_add_full(G_PRIORITY_HIGH, &ClearFocus, this, nullptr);
  }
  Changed();
}

gboolean KeyboardOwner::ClearFocus(gpointer data) {
  auto* self = static_cast<KeyboardOwner*>(data);
  self->clear_source_ = 0;
  if (self->parked_) gtk_window_set_focus(self->window_, nullptr);
  return G_SOURCE_REMOVE;
}

bool KeyboardOwner::PageMayFocusBox() const {
  return holder() == KeyboardHolder::kPage && page_chosen_;
}

bool KeyboardOwner::IsTabKey(guint keyval) {
  return keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
}

bool KeyboardOwner::InUserTransition() {
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  bool transition = false;
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      transition = true;
      break;
    case GDK_KEY_PRESS: {
      const GdkEventKey& key = event->key;
      bool control = (key.state & GDK_CONTROL_MASK) != 0;
      transition = (IsTabKey(key.keyval) && !control) ||
                   (control && (key.keyval == GDK_KEY_l || key.keyval == GDK_KEY_L));
      break;
    }
    default:
      break;
  }
  gdk_event_free(event);
  return transition;
}

bool KeyboardOwner::OnWindowKeyPress(GdkEventKey* event) {
  if (parked_) return true;
  // Tab and Shift+Tab take the window's own way: to the focus widget, then
  // on to the next widget when it does not use them.
  if (IsTabKey(event->keyval) && (event->state & GDK_CONTROL_MASK) == 0) return false;
  // Any other key goes to the widget that holds the keyboard (the box
  // edits, the view sends it to the page) and no further: arrows, keypad
  // and Ctrl+arrows move the keyboard nowhere.
  gtk_window_propagate_key_event(window_, event);
  return true;
}

void KeyboardOwner::FocusAddressBar(GtkWidget* address_bar) {
  parked_ = false;
  gtk_widget_grab_focus(address_bar);
  Changed();
}

bool KeyboardOwner::IsDialog(GtkWidget* widget) const {
  if (!GTK_IS_WINDOW(widget) || widget == GTK_WIDGET(window_)) return false;
  GtkWindow* dialog = GTK_WINDOW(widget);
  return gtk_window_get_modal(dialog) && gtk_window_get_transient_for(dialog) == window_;
}

void KeyboardOwner::SetReturnWidget(GtkWidget* widget) {
  auto* slot = reinterpret_cast<gpointer*>(&return_to_);
  if (return_to_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(return_to_), slot);
  return_to_ = widget;
  if (return_to_ != nullptr) g_object_add_weak_pointer(G_OBJECT(return_to_), slot);
}

void KeyboardOwner::DialogOpened(GtkWidget* dialog) {
  if (!dialogs_.insert(dialog).second) return;
  if (dialogs_.size() == 1) SetReturnWidget(gtk_window_get_focus(window_));
  Changed();
}

void KeyboardOwner::DialogClosed(GtkWidget* dialog) {
  if (dialogs_.erase(dialog) == 0 || !dialogs_.empty()) return;
  const bool had_widget = return_to_ != nullptr;
  GtkWidget* back = return_to_;
  SetReturnWidget(nullptr);
  if (!parked_ && gtk_window_get_focus(window_) != back) {
    // Something moved the window's focus while the dialog held the
    // keyboard: not the user, so it goes back.
    if (back != nullptr && gtk_widget_get_toplevel(back) == GTK_WIDGET(window_) &&
        gtk_widget_is_visible(back)) {
      // A box's text stays as the user left it, not selected for the next
      // key to replace.
      if (GTK_IS_ENTRY(back)) {
        gtk_entry_grab_focus_without_selecting(GTK_ENTRY(back));
      } else {
        gtk_widget_grab_focus(back);
      }
    } else if (had_widget) {
      Park();
    } else {
      gtk_window_set_focus(window_, nullptr);
    }
  }
  // Keys come to this window again (without a window manager, nobody else
  // gives it the input focus back).
  if (gtk_widget_get_mapped(GTK_WIDGET(window_))) gtk_window_present(window_);
  Changed();
}

GtkWidget* KeyboardOwner::Widget(guint count, const GValue* params) {
  if (count == 0 || !G_VALUE_HOLDS_OBJECT(&params[0])) return nullptr;
  return GTK_WIDGET(g_value_get_object(&params[0]));
}

gboolean KeyboardOwner::OnMap(GSignalInvocationHint*, guint count, const GValue* params,
                              gpointer data) {
  auto* self = static_cast<KeyboardOwner*>(data);
  GtkWidget* widget = Widget(count, params);
  if (widget != nullptr && self->IsDialog(widget)) self->DialogOpened(widget);
  return TRUE;  // stay hooked
}

gboolean KeyboardOwner::OnUnmap(GSignalInvocationHint*, guint count, const GValue* params,
                                gpointer data) {
  auto* self = static_cast<KeyboardOwner*>(data);
  GtkWidget* widget = Widget(count, params);
  if (widget != nullptr) self->DialogClosed(widget);
  return TRUE;  // stay hooked
}

void KeyboardOwner::OnSetFocus(GtkWindow*, GtkWidget*, KeyboardOwner* self) { self->Changed(); }

gboolean KeyboardOwner::OnButtonPress(GSignalInvocationHint*, guint count, const GValue* params,
                                      gpointer data) {
  auto* self = static_cast<KeyboardOwner*>(data);
  GtkWidget* widget = Widget(count, params);
  if (widget != nullptr && gtk_widget_get_toplevel(widget) == GTK_WIDGET(self->window_)) {
    self->parked_ = false;
    self->Changed();
    // After the change above: the keyboard is still where it was.
    if (widget == self->view_) self->page_chosen_ = true;
  }
  return TRUE;  // stay hooked
}

}  // namespace ardo::browser
