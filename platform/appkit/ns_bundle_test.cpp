/*
 * Registers small resources and loads them into an owner that records what it is given, covering
 * both the handover order and the failure cases.
 */
#include "platform/appkit/ns_bundle.h"
#include "platform/appkit/ns_secure_text_field.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace ardo::appkit {
namespace {

class RecordingOwner : public NibOwner {
 public:
  void adoptNibObject(std::unique_ptr<NSView> object) override {
    objects.push_back(std::move(object));
  }
  bool connectOutlet(std::string_view outlet, NSView* object) override {
    outlets[std::string(outlet)] = object;
    return true;
  }
  void awakeFromNib() override { awake_outlets = outlets.size(); }

  std::vector<std::unique_ptr<NSView>> objects;
  std::map<std::string, NSView*> outlets;
  // Starts at a count no test here reaches, so "never woken" can be told from "woken with no
  // outlets".
  size_t awake_outlets = 99;
};

// The field's parent index 0 places it inside the panel, which the superview() check relies on.
// The array has static storage because the registered description keeps a span into it.
constexpr std::array<NibObject, 2> kPanelWithField{{
    {"NSView", {0, 0, 100, 20}, -1, "panel"},
    {"NSSecureTextField", {1, 2, 98, 16}, 0, "field"},
}};
constexpr std::array<NibObject, 1> kUnknownClass{{{"NoSuchView", {}, -1, "x"}}};

TEST(NSBundle, LoadsObjectsConnectsOutletsThenWakesTheOwner) {
  NSBundle::registerNib({"TestPanel", kPanelWithField});
  RecordingOwner owner;
  ASSERT_TRUE(NSBundle::loadNibNamed("TestPanel", owner));
  ASSERT_EQ(owner.objects.size(), 2u);
  EXPECT_EQ(owner.awake_outlets, 2u) << "outlets are connected before awakeFromNib";
  NSView* panel = owner.outlets["panel"];
  NSView* field = owner.outlets["field"];
  ASSERT_NE(dynamic_cast<NSSecureTextField*>(field), nullptr);
  EXPECT_EQ(field->superview(), panel);
  EXPECT_EQ(field->frame(), (NSRect{1, 2, 98, 16}));
}

TEST(NSBundle, HandsNothingOverForAMissingResourceOrClass) {
  // The resource itself is found here; loading fails at the class lookup, before the owner is
  // given an object.
  NSBundle::registerNib({"Broken", kUnknownClass});
  RecordingOwner owner;
  EXPECT_FALSE(NSBundle::loadNibNamed("NoSuchResource", owner));
  EXPECT_FALSE(NSBundle::loadNibNamed("Broken", owner));
  EXPECT_TRUE(owner.objects.empty());
  EXPECT_EQ(owner.awake_outlets, 99u);
}

}  // namespace
}  // namespace ardo::appkit
