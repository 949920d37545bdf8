#include "certificate/control/plugin_view.h"

#include <array>

#include "platform/appkit/ns_bundle.h"

namespace ardo::certificate {
namespace {

constexpr std::array<appkit::NibObject, 1> kPluginViewObjects{{
    {"NSView", {0, 0, 1, 1}, -1, ""},
}};

}  // namespace

void registerPluginView() {
  static const bool registered = [] {
    appkit::NSBundle::registerNib({"PluginView", kPluginViewObjects});
    return true;
  }();
  (void)registered;
}

}  // namespace ardo::certificate
