/*
 * Builds views from a registered table in stages: find the description, create each view through
 * its class factory, link the parents, then pass ownership and outlets to the owner. Each failure
 * returns before the first adoptNibObject call, so the views made so far die with the local
 * vector.
 */
#include "platform/appkit/ns_bundle.h"

#include <map>
#include <string>
#include <vector>

#include "platform/appkit/ns_secure_text_field.h"

namespace ardo::appkit {
namespace {

std::map<std::string, NSBundle::ViewFactory, std::less<>>& classes() {
  static std::map<std::string, NSBundle::ViewFactory, std::less<>> table{
      {"NSView", [](NSRect frame) { return std::make_unique<NSView>(frame); }},
      {"NSSecureTextField",
       [](NSRect frame) { return std::make_unique<NSSecureTextField>(frame); }},
  };
  return table;
}

std::map<std::string, NibDescription, std::less<>>& nibs() {
  static std::map<std::string, NibDescription, std::less<>> table;
  return table;
}

}  // namespace

void NSBundle::registerClass(std::string_view class_name, ViewFactory factory) {
  classes().insert_or_assign(std::string(class_name), std::move(factory));
}

void NSBundle::registerNib(const NibDescription& description) {
  // The key is copied, but the stored description still points at the caller's object array, which
  // has to outlive later loads.
  nibs().insert_or_assign(std::string(description.name), description);
}

bool NSBundle::loadNibNamed(std::string_view name, NibOwner& owner) {
  auto nib = nibs().find(name);
  if (nib == nibs().end()) return false;
  const auto& objects = nib->second.objects;

  std::vector<std::unique_ptr<NSView>> made;
  made.reserve(objects.size());
  for (const auto& object : objects) {
    auto factory = classes().find(object.class_name);
    if (factory == classes().end()) return false;
    auto view = factory->second(object.frame);
    if (!view) return false;
    made.push_back(std::move(view));
  }
  // Parents come before their children in a description.
  for (size_t i = 0; i < objects.size(); ++i) {
    int parent = objects[i].parent_index;
    // A parent must have a lower index: object 1 may name 0 or -1, but not 1 or 2.
    if (parent >= static_cast<int>(i)) return false;
    if (parent >= 0) made[static_cast<size_t>(parent)]->addSubview(made[i].get());
  }
  // Pointers are noted before the move below empties made[i], and connected once the owner holds
  // every object.
  std::vector<std::pair<std::string_view, NSView*>> outlets;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i].outlet.empty()) outlets.emplace_back(objects[i].outlet, made[i].get());
    owner.adoptNibObject(std::move(made[i]));
  }
  for (const auto& [outlet, view] : outlets) owner.connectOutlet(outlet, view);
  owner.awakeFromNib();
  return true;
}

}  // namespace ardo::appkit
