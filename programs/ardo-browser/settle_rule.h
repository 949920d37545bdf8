// When the page may read a password box's text: the settle rule, for one box.
//
// The text is settled (the page may have its digests and envelopes) when
//   - nothing was typed yet, or the text was emptied (by the page's ClearText
//     or by this rule); or
//   - since the last change the user pressed Return in the box; or
//   - since the last change the user moved the keyboard out of the box by
//     Tab, Shift+Tab, a click or Ctrl+L, while the box had been visible at
//     its place for at least kSteadyUs and the keyboard had not been parked.
// Unsettled text is cleared when the box is hidden, removed, moved, shrunk
// or scrolled out: the user sees the empty box, and no other text than what
// they saw is ever left behind.
#pragma once

#include <cstdint>

namespace ardo::browser {

struct BoxPlace {
  bool visible = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const BoxPlace&, const BoxPlace&) = default;
};

class SettleRule {
 public:
  static constexpr int64_t kSteadyUs = 1'000'000;

  // What happens to the box; times are monotonic microseconds.
  void TextChanged();
  // The text became empty by the page's or the browser's own doing.
  void TextEmptied();
  void ReturnPressed();
  // The keyboard went nowhere while the box held it.
  void KeyboardParked();
  void UserLeft(int64_t now_us);
  // The box's new place; true when its unsettled text must now be cleared
  // (the caller empties the text and calls TextEmptied).
  bool Placed(const BoxPlace& place, int64_t now_us);

  bool settled() const { return settled_; }

 private:
  bool settled_ = true;
  bool parked_since_change_ = false;
  bool placed_once_ = false;
  BoxPlace place_;
  int64_t steady_since_us_ = 0;
};

}  // namespace ardo::browser
