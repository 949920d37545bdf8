// The host's own window that holds a password box: a stock browser cannot
// draw a native widget inside a page, so the box lives in a window of the
// host above the browser, named with the origin the browser reported. What
// the user types goes from that window into the plug-in object and nowhere
// else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::native_host {

enum class PromptOutcome {
  kSettled,     // the user pressed Return or OK: the box keeps the text
  kCancelled,   // the user pressed Cancel or closed the window, or the browser went
  kUnavailable  // no window can be shown (no display)
};

class PasswordWindow {
 public:
  // What the window does to the box while it is open: the user's editing
  // (ARDO_USER_BEGIN_EDITING when it opens, ARDO_USER_SET_TEXT on every
  // change, ARDO_USER_KEY_UP with the Return key's code when Return settles).
  using DeliverToBox =
      std::function<void(ardo_user_action action, const char* text, uint16_t key_code)>;

  virtual ~PasswordWindow() = default;
  // Shows the window until the user settles or cancels; blocks meanwhile.
  virtual PromptOutcome Ask(const std::string& origin, const DeliverToBox& deliver) = 0;
};

}  // namespace ardo::native_host
