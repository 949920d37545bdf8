// The view base class of a plug-in: a rectangle in its window and the views
// inside it. Views are owned by whoever created them (a plug-in object owns
// the objects its view resource created); subviews are not owned.
#pragma once

#include <vector>

namespace ardo::appkit {

struct NSRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const NSRect&) const = default;
};

class NSView {
 public:
  NSView() = default;
  explicit NSView(NSRect frame) : frame_(frame) {}
  virtual ~NSView() = default;
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  NSRect frame() const { return frame_; }
  void setFrame(NSRect frame) { frame_ = frame; }

  void addSubview(NSView* view);
  const std::vector<NSView*>& subviews() const { return subviews_; }
  NSView* superview() const { return superview_; }

 private:
  NSRect frame_;
  std::vector<NSView*> subviews_;
  NSView* superview_ = nullptr;
};

}  // namespace ardo::appkit
