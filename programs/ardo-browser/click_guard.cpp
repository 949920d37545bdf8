/*
 * Takes over GDK's event handler and passes events on to GTK unless Drops holds one back. Guard
 * stores rectangles with an expiry time. Drops tests button presses and releases against them,
 * clearing expired ones first.
 */
#include "programs/ardo-browser/click_guard.h"

#include <algorithm>

namespace ardo::browser {

ClickGuard::ClickGuard(GtkWindow* window) : window_(window) {
  gdk_event_handler_set(&OnEvent, this, nullptr);
}

ClickGuard::~ClickGuard() {
  // GTK's own handler again.
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void ClickGuard::Guard(const GdkRectangle& area) {
  if (area.width <= 0 || area.height <= 0) return;
  areas_.push_back({area, g_get_monotonic_time() + kGuardUs});
}

void ClickGuard::OnEvent(GdkEvent* event, gpointer data) {
  if (static_cast<ClickGuard*>(data)->Drops(event)) return;
  gtk_main_do_event(event);
}

bool ClickGuard::Drops(GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_2BUTTON_PRESS && type != GDK_3BUTTON_PRESS &&
      type != GDK_BUTTON_RELEASE) {
    return false;
  }
  int64_t now = g_get_monotonic_time();
  std::erase_if(areas_, [now](const Area& area) { return area.until_us <= now; });
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(window_));
  if (areas_.empty() || top == nullptr) return false;
  int left = 0, upper = 0;
  gdk_window_get_origin(top, &left, &upper);
  // Root coordinates minus the window's origin: a click at 540,320 with the window at 500,300
  // becomes 40,20, comparable with the stored rectangles.
  GdkPoint at{static_cast<int>(event->button.x_root) - left,
              static_cast<int>(event->button.y_root) - upper};
  return std::ranges::any_of(areas_, [at](const Area& area) {
    const GdkRectangle& r = area.rectangle;
    // Right and bottom edges are exclusive: x 10 with width 5 covers 10 to 14.
    return at.x >= r.x && at.x < r.x + r.width && at.y >= r.y && at.y < r.y + r.height;
  });
}

}  // namespace ardo::browser
