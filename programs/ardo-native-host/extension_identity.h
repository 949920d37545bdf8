// Who may start this host: the Ardo extension, under the identity its
// manifest fixes (the "key" for Chromium, "browser_specific_settings" for
// Firefox). The host manifests that the client package installs name the same.
#pragma once

#include <string_view>

namespace ardo::native_host {

inline constexpr std::string_view kChromiumExtensionOrigin =
    "chrome-extension://nelnceafjpicdcmocifbghopocdfmabd/";
inline constexpr std::string_view kFirefoxExtensionId = "ardo@ardo.example";
// The name the extension connects to (chrome.runtime.connectNative).
inline constexpr std::string_view kHostName = "org.ardo.native_host";

}  // namespace ardo::native_host
