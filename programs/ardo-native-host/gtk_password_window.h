// The password window on GTK: a dialog of the host, above the browser, with a
// masked entry whose every change goes straight into the plug-in's box.
#pragma once

#include "programs/ardo-native-host/password_window.h"

namespace ardo::native_host {

class GtkPasswordWindow final : public PasswordWindow {
 public:
  // `browser_fd`: the connection to the browser; when the browser goes while
  // the window is open, the window closes as cancelled.
  explicit GtkPasswordWindow(int browser_fd) : browser_fd_(browser_fd) {}
  PromptOutcome Ask(const std::string& origin, const DeliverToBox& deliver) override;

 private:
  int browser_fd_;
};

}  // namespace ardo::native_host
