#include "password/control/plugin_view.h"

#include <array>
#include <memory>

#include "password/control/ardo_secure_text_field.h"
#include "platform/appkit/ns_bundle.h"

namespace ardo::password {
namespace {

// The box fills the panel; the host places the panel over the element.
constexpr std::array<appkit::NibObject, 2> kPluginViewObjects{{
    {"NSView", {0, 0, 200, 24}, -1, "viewPanel"},
    {"ArdoSecureTextField", {0, 0, 200, 24}, 0, "textPasswordField"},
}};

}  // namespace

void registerPluginView() {
  static const bool registered = [] {
    appkit::NSBundle::registerClass("ArdoSecureTextField", [](appkit::NSRect frame) {
      return std::make_unique<ArdoSecureTextField>(frame);
    });
    appkit::NSBundle::registerNib({"PluginView", kPluginViewObjects});
    return true;
  }();
  (void)registered;
}

}  // namespace ardo::password
