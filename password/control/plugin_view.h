// The password plug-in's view resource "PluginView": a panel holding the
// masked box, connected to the outlets viewPanel and textPasswordField.
#pragma once

namespace ardo::password {

// Makes "PluginView" and the class ArdoSecureTextField known to the loader.
// Safe to call more than once.
void registerPluginView();

}  // namespace ardo::password
