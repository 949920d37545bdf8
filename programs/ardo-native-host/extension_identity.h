// Who may start this host: the Ardo extension, under the identity its
// manifest fixes (the "key" for Chromium, "browser_specific_settings" for
// Firefox). The build gives both ids (programs/ardo-native-host/CMakeLists.txt),
// and the host manifests that the client package installs name the same.
#pragma once

#include <string_view>

namespace ardo::native_host {

inline constexpr std::string_view kChromiumExtensionOrigin =
    "chrome-extension://" ARDO_CHROMIUM_EXTENSION_ID "/";
inline constexpr std::string_view kFirefoxExtensionId = ARDO_FIREFOX_EXTENSION_ID;

}  // namespace ardo::native_host
