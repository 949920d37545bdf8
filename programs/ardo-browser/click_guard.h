// Clicks that go to nobody: for one second after a password box moved,
// changed size or reappeared, a click inside its old or its new rectangle is
// dropped before any widget sees it. A page that moves the box from under
// the pointer (and puts its own field in its place) or shows it where the
// user is about to click so gets no click the user aimed at something else.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace ardo::browser {

class ClickGuard {
 public:
  static constexpr int64_t kGuardUs = 1'000'000;

  // Guards clicks on the window; one guard per process.
  explicit ClickGuard(GtkWindow* window);
  ~ClickGuard();
  ClickGuard(const ClickGuard&) = delete;
  ClickGuard& operator=(const ClickGuard&) = delete;

  // A rectangle in the window's coordinates, guarded from now on.
  void Guard(const GdkRectangle& area);

 private:
  struct Area {
    GdkRectangle rectangle;
    int64_t until_us;
  };
  static void OnEvent(GdkEvent* event, gpointer self);
  bool Drops(GdkEvent* event);

  GtkWindow* window_;
  std::vector<Area> areas_;
};

}  // namespace ardo::browser
