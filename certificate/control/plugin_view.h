// The certificate plug-in's view resource "PluginView": one empty view (the
// plug-in draws nothing).
#pragma once

namespace ardo::certificate {

void registerPluginView();

}  // namespace ardo::certificate
