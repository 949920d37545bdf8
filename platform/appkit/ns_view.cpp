/*
 * Links a child view to its parent in both directions, ignoring null, itself and children already
 * listed.
 */
#include "platform/appkit/ns_view.h"

#include <algorithm>

namespace ardo::appkit {

void NSView::addSubview(NSView* view) {
  if (view == nullptr || view == this) return;
  if (std::find(subviews_.begin(), subviews_.end(), view) != subviews_.end()) return;
  subviews_.push_back(view);
  view->superview_ = this;
}

}  // namespace ardo::appkit
