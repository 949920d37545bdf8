/*
 * Tracks whether the text of one password box counts as settled, from events its owner reports.
 * Typing unsettles it; Return, emptying, or leaving a steady, visible box settles it. Placed()
 * restarts the steady clock on each change of place and tells the owner when unsettled text must
 * go.
 */
#include "programs/ardo-browser/settle_rule.h"

namespace ardo::browser {

void SettleRule::TextChanged() {
  settled_ = false;
  parked_since_change_ = false;
}

void SettleRule::TextEmptied() {
  settled_ = true;
  parked_since_change_ = false;
}

void SettleRule::ReturnPressed() { settled_ = true; }

void SettleRule::KeyboardParked() {
  // Remembered until the text changes or is emptied, so a later UserLeft() cannot settle this
  // text.
  if (!settled_) parked_since_change_ = true;
}

void SettleRule::UserLeft(int64_t now_us) {
  if (settled_ || parked_since_change_ || !place_.visible) return;
  if (now_us - steady_since_us_ >= kSteadyUs) settled_ = true;
}

// Only reports that the text must go; settled_ stays false until the caller empties the text and
// calls TextEmptied(). Growing returns false but still restarts the clock.
bool SettleRule::Placed(const BoxPlace& place, int64_t now_us) {
  if (placed_once_ && place == place_) return false;
  BoxPlace before = place_;
  bool first = !placed_once_;
  placed_once_ = true;
  place_ = place;
  steady_since_us_ = now_us;
  if (first || settled_) return false;
  bool gone = !place.visible;
  bool moved = before.visible && (place.x != before.x || place.y != before.y);
  bool shrunk = before.visible && (place.width < before.width || place.height < before.height);
  return gone || moved || shrunk;
}

}  // namespace ardo::browser
