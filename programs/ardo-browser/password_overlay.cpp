#include "programs/ardo-browser/password_overlay.h"

#include <string.h>

#include <cmath>

#include "base/secure_wipe.h"
#include "programs/ardo-browser/settle_rule.h"

namespace ardo::browser {
namespace {

// Any other key: a code the plug-in does not act on.
constexpr uint16_t kOtherKeyCode = 0xFFFF;

// Adwaita's entries are 34 px at least; a page's box is often 20-24 px.
// A border as a text field has, so that the box shows on a white page.
constexpr char kBoxStyle[] =
    "entry.ardo-box { min-height: 0; padding-top: 0; padding-bottom: 0;"
    " border: 1px solid #8e9192; border-radius: 3px; background-color: #ffffff; }"
    " entry.ardo-box:focus { border-color: #3584e4; }";

}  // namespace

struct PasswordOverlay::Box {
  PasswordOverlay* owner = nullptr;
  uint64_t element_id = 0;
  GtkWidget* entry = nullptr;
  ipc::Geometry geometry;
  bool placed = false;
  bool applying_program_text = false;
  // Return went down in this box: its release is the user's Return here,
  // not the end of a key that closed a dialog or left another widget.
  bool return_down = false;
  SettleRule rule;
};

PasswordOverlay::PasswordOverlay(GtkOverlay* overlay, WebKitWebView* view, KeyboardOwner* keyboard,
                                 ClickGuard* clicks, UserEventSink sink)
    : overlay_(overlay),
      view_(view),
      keyboard_(keyboard),
      clicks_(clicks),
      sink_(std::move(sink)),
      css_(gtk_css_provider_new()) {
  gtk_css_provider_load_from_data(css_, kBoxStyle, -1, nullptr);
  position_handler_ =
      g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);
}

PasswordOverlay::~PasswordOverlay() {
  while (!boxes_.empty()) Destroy(boxes_.begin()->first);
  g_signal_handler_disconnect(overlay_, position_handler_);
  g_object_unref(css_);
}

uint16_t PasswordOverlay::KeyCode(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
      return ARDO_KEY_CODE_RETURN;
    case GDK_KEY_KP_Enter:
      return ARDO_KEY_CODE_KEYPAD_ENTER;
    default:
      return kOtherKeyCode;
  }
}

void PasswordOverlay::Create(uint64_t element_id) {
  if (boxes_.count(element_id) != 0) return;
  auto box = std::make_unique<Box>();
  box->owner = this;
  box->element_id = element_id;
  box->entry = gtk_entry_new();
  GtkEntry* entry = GTK_ENTRY(box->entry);
  gtk_entry_set_visibility(entry, FALSE);
  gtk_entry_set_input_purpose(entry, GTK_INPUT_PURPOSE_PASSWORD);
  // No emoji picker, and only the simple input method (no popups of its own).
  gtk_entry_set_input_hints(
      entry, static_cast<GtkInputHints>(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI));
  g_object_set(entry, "im-module", "gtk-im-context-simple", nullptr);
  gtk_widget_set_name(box->entry, KeyboardOwner::kBoxName);
  GtkStyleContext* style = gtk_widget_get_style_context(box->entry);
  gtk_style_context_add_class(style, "ardo-box");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_events(box->entry, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(box->entry, "focus-in-event", G_CALLBACK(OnFocusIn), box.get());
  g_signal_connect(box->entry, "focus-out-event", G_CALLBACK(OnFocusOut), box.get());
  g_signal_connect(box->entry, "key-press-event", G_CALLBACK(OnKeyPress), box.get());
  g_signal_connect(box->entry, "key-release-event", G_CALLBACK(OnKeyRelease), box.get());
  g_signal_connect(box->entry, "changed", G_CALLBACK(OnChanged), box.get());
  g_signal_connect(box->entry, "scroll-event", G_CALLBACK(OnScroll), box.get());
  g_signal_connect(box->entry, "button-press-event", G_CALLBACK(OnButtonPress), box.get());
  g_signal_connect(box->entry, "popup-menu", G_CALLBACK(OnPopupMenu), box.get());
  gtk_widget_set_no_show_all(box->entry, TRUE);
  gtk_overlay_add_overlay(overlay_, box->entry);
  boxes_.emplace(element_id, std::move(box));
}

void PasswordOverlay::Destroy(uint64_t element_id) {
  auto found = boxes_.find(element_id);
  if (found == boxes_.end()) return;
  std::unique_ptr<Box> box = std::move(found->second);
  boxes_.erase(found);
  // Its plug-in object is going: no more events, not even the focus-out.
  g_signal_handlers_disconnect_by_data(box->entry, box.get());
  ParkKeyboardIfFocused(*box);
  gtk_widget_destroy(box->entry);
}

void PasswordOverlay::SetText(uint64_t element_id, const char* text) {
  auto found = boxes_.find(element_id);
  if (found == boxes_.end()) return;
  Box& box = *found->second;
  // The plug-in has this text already: do not send it back.
  box.applying_program_text = true;
  gtk_entry_set_text(GTK_ENTRY(box.entry), text);
  box.applying_program_text = false;
  // The page asked for this text itself (ClearText): nothing of the user's.
  box.rule.TextEmptied();
}

void PasswordOverlay::Place(uint64_t element_id, const ipc::Geometry& geometry) {
  auto found = boxes_.find(element_id);
  if (found == boxes_.end()) return;
  Box& box = *found->second;
  ipc::Geometry before = box.geometry;
  bool was_placed = box.placed;
  box.geometry = geometry;
  box.placed = true;
  BoxPlace place{geometry.visible, geometry.x, geometry.y, geometry.width, geometry.height};
  if (box.rule.Placed(place, g_get_monotonic_time())) ClearUnsettled(box);
  // Moved, resized or shown again: clicks where it was or is now go to
  // nobody for a while.
  bool changed = !was_placed || before.visible != geometry.visible ||
                 (geometry.visible && !(before == geometry));
  if (changed) {
    if (was_placed && before.visible) clicks_->Guard(WindowRectangle(before));
    if (geometry.visible) clicks_->Guard(WindowRectangle(geometry));
  }
  Show(box);
}

GdkRectangle PasswordOverlay::WindowRectangle(const ipc::Geometry& geometry) const {
  double zoom = webkit_web_view_get_zoom_level(view_);
  GdkRectangle area{static_cast<int>(std::lround(geometry.x * zoom)),
                    static_cast<int>(std::lround(geometry.y * zoom)),
                    static_cast<int>(std::lround(geometry.width * zoom)),
                    static_cast<int>(std::lround(geometry.height * zoom))};
  GtkWidget* overlay = GTK_WIDGET(overlay_);
  gtk_widget_translate_coordinates(overlay, gtk_widget_get_toplevel(overlay), area.x, area.y,
                                   &area.x, &area.y);
  return area;
}

void PasswordOverlay::ClearUnsettled(Box& box) {
  box.applying_program_text = true;
  gtk_entry_set_text(GTK_ENTRY(box.entry), "");
  box.applying_program_text = false;
  box.rule.TextEmptied();
  sink_(box.element_id, ARDO_USER_CLEAR, {}, 0);
}

void PasswordOverlay::Show(Box& box) {
  if (!box.geometry.visible) {
    ParkKeyboardIfFocused(box);
    gtk_widget_hide(box.entry);
    return;
  }
  gtk_widget_show(box.entry);
  gtk_widget_queue_resize(box.entry);
}

void PasswordOverlay::ParkKeyboardIfFocused(Box& box) {
  // The window's focus, even while the window itself is not active.
  if (gtk_widget_is_focus(box.entry)) keyboard_->Park();
}

void PasswordOverlay::Focus(uint64_t element_id) {
  auto found = boxes_.find(element_id);
  if (found == boxes_.end() || !gtk_widget_get_visible(found->second->entry)) return;
  if (!keyboard_->PageMayFocusBox()) return;
  gtk_widget_grab_focus(found->second->entry);
}

BoxText PasswordOverlay::TextState(uint64_t element_id) const {
  auto found = boxes_.find(element_id);
  if (found == boxes_.end()) return BoxText::kUnsettled;
  const Box& box = *found->second;
  if (box.rule.settled()) return BoxText::kSettled;
  bool typing = gtk_widget_is_focus(box.entry) && keyboard_->holder() == KeyboardHolder::kBox;
  return typing ? BoxText::kTyping : BoxText::kUnsettled;
}

void PasswordOverlay::HideAll() {
  for (auto& [id, box] : boxes_) {
    box->geometry.visible = false;
    Show(*box);
  }
}

void PasswordOverlay::Relayout() {
  for (auto& [id, box] : boxes_) {
    if (gtk_widget_get_visible(box->entry)) gtk_widget_queue_resize(box->entry);
  }
}

gboolean PasswordOverlay::OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                          PasswordOverlay* self) {
  for (auto& [id, box] : self->boxes_) {
    if (box->entry != widget) continue;
    // The page reports CSS pixels; the view shows them times its zoom.
    double zoom = webkit_web_view_get_zoom_level(self->view_);
    allocation->x = static_cast<int>(std::lround(box->geometry.x * zoom));
    allocation->y = static_cast<int>(std::lround(box->geometry.y * zoom));
    allocation->width = std::max(1, static_cast<int>(std::lround(box->geometry.width * zoom)));
    allocation->height = std::max(1, static_cast<int>(std::lround(box->geometry.height * zoom)));
    return TRUE;
  }
  return FALSE;
}

gboolean PasswordOverlay::OnFocusIn(GtkWidget*, GdkEvent*, Box* box) {
  box->owner->sink_(box->element_id, ARDO_USER_BEGIN_EDITING, {}, 0);
  return FALSE;
}

gboolean PasswordOverlay::OnFocusOut(GtkWidget* entry, GdkEvent*, Box* box) {
  // Still its window's focus: the window itself lost the keyboard.
  bool window_deactivated = gtk_widget_is_focus(entry);
  if (!window_deactivated) {
    if (KeyboardOwner::InUserTransition()) {
      // The user clicked elsewhere, pressed Tab or Ctrl+L: done with the
      // text, if the settle rule agrees.
      box->rule.UserLeft(g_get_monotonic_time());
    } else {
      // Anything else that took the keyboard: it goes nowhere.
      box->owner->keyboard_->Park();
      box->rule.KeyboardParked();
    }
  }
  box->owner->sink_(box->element_id, ARDO_USER_END_EDITING, {}, 0);
  // The element keeps the page's focus no longer: a later return of the
  // page's keyboard focus must not send it back to this box.
  box->owner->SendToPage(ipc::kBlurMessage, g_variant_new("(t)", box->element_id));
  return FALSE;
}

gboolean PasswordOverlay::OnKeyPress(GtkWidget*, GdkEventKey* event, Box* box) {
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    box->return_down = true;
  }
  bool control = (event->state & GDK_CONTROL_MASK) != 0;
  // The entry's emoji picker (Ctrl+. and Ctrl+;) is off in the box.
  if (control && (event->keyval == GDK_KEY_period || event->keyval == GDK_KEY_semicolon)) {
    return TRUE;
  }
  if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab &&
      event->keyval != GDK_KEY_KP_Tab) {
    return FALSE;
  }
  if (control) return TRUE;
  bool backward = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
  box->rule.UserLeft(g_get_monotonic_time());
  // The page moves its focus on from the element; the keyboard goes back to
  // the page, or on to another box when the page's focus lands on one.
  box->owner->keyboard_->TabbedIntoPage();
  box->owner->SendToPage(ipc::kFocusNextMessage, g_variant_new("(tb)", box->element_id, backward));
  gtk_widget_grab_focus(GTK_WIDGET(box->owner->view_));
  return TRUE;
}

gboolean PasswordOverlay::OnButtonPress(GtkWidget*, GdkEventButton* event, Box*) {
  // No context menu (its emoji and input-method items are popups too).
  return event->button == GDK_BUTTON_SECONDARY ? TRUE : FALSE;
}

gboolean PasswordOverlay::OnPopupMenu(GtkWidget*, Box*) { return TRUE; }

gboolean PasswordOverlay::OnKeyRelease(GtkWidget*, GdkEventKey* event, Box* box) {
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    if (!box->return_down) return TRUE;
    box->return_down = false;
  }
  if (event->keyval == GDK_KEY_Return) box->rule.ReturnPressed();
  box->owner->sink_(box->element_id, ARDO_USER_KEY_UP, {}, KeyCode(event->keyval));
  return FALSE;
}

void PasswordOverlay::OnChanged(GtkEditable* entry, Box* box) {
  if (box->applying_program_text) return;
  box->rule.TextChanged();
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  box->owner->sink_(box->element_id, ARDO_USER_SET_TEXT, text, 0);
  SecureWipe(text.data(), text.size());
}

gboolean PasswordOverlay::OnScroll(GtkWidget* entry, GdkEventScroll* event, Box* box) {
  // The wheel over a box scrolls the page, as over the element itself.
  GtkWidget* view = GTK_WIDGET(box->owner->view_);
  GdkWindow* view_window = gtk_widget_get_window(view);
  if (view_window == nullptr) return FALSE;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(entry, view, static_cast<int>(event->x),
                                        static_cast<int>(event->y), &x, &y)) {
    return FALSE;
  }
  GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  g_object_unref(copy->scroll.window);
  copy->scroll.window = GDK_WINDOW(g_object_ref(view_window));
  copy->scroll.x = x;
  copy->scroll.y = y;
  gtk_widget_event(view, copy);
  gdk_event_free(copy);
  return TRUE;
}

void PasswordOverlay::SendToPage(const char* name, GVariant* parameters) {
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

}  // namespace ardo::browser
