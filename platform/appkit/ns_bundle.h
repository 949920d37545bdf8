// Loading a plug-in's view resource. A resource ("PluginView") is a small
// table of our own: the objects to create (by class name), their frames,
// which object each is placed in, and the owner's outlet each connects to.
// The loader creates the objects, hands them to the owner, connects the
// outlets and then calls the owner's awakeFromNib.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/appkit/ns_view.h"

namespace ardo::appkit {

struct NibObject {
  std::string_view class_name;  // a class registered with NSBundle
  NSRect frame;
  int parent_index;         // index of the enclosing object, or -1 for a top-level object
  std::string_view outlet;  // the owner's outlet to connect, or "" for none
};

struct NibDescription {
  std::string_view name;
  std::span<const NibObject> objects;
};

class NibOwner {
 public:
  virtual ~NibOwner() = default;
  // The owner keeps the objects the loader made for it.
  virtual void adoptNibObject(std::unique_ptr<NSView> object) = 0;
  // Returns false for an outlet the owner does not have.
  virtual bool connectOutlet(std::string_view outlet, NSView* object) = 0;
  virtual void awakeFromNib() = 0;
};

class NSBundle {
 public:
  using ViewFactory = std::function<std::unique_ptr<NSView>(NSRect frame)>;

  // Both tables belong to the bundle (the shared library) they are made in.
  static void registerClass(std::string_view class_name, ViewFactory factory);
  static void registerNib(const NibDescription& description);

  // loadNibNamed:owner:. False when there is no such resource or one of its
  // classes is unknown; nothing is handed to the owner then.
  static bool loadNibNamed(std::string_view name, NibOwner& owner);
};

}  // namespace ardo::appkit
