// The key store's password dialog: modal over the browser window, saying
// which site asks. Runs a nested main loop; the page's call waits for it.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::browser {

// What the dialog and the log say for a prompt; every purpose's words are
// here, so a new purpose is one more entry.
struct SecretPromptWords {
  std::string title;     // the window's title
  std::string headline;  // names the site
  std::string problem;   // says the last try was wrong (and the tries left); "" when not
  std::string asked;     // for the log: "the token's PIN"
  bool confirm;          // a second entry to type it again (a new password)
};
SecretPromptWords DescribeSecretPrompt(const std::string& origin, const ardo_secret_prompt& prompt);

// Shows the prompt as the bundle decided it. The count of bytes written into
// buffer (at most capacity - 1, then a NUL), or -1 when the user cancels.
int RunSecretPrompt(GtkWindow* parent, const std::string& origin, const ardo_secret_prompt& prompt,
                    char* buffer, size_t capacity);

}  // namespace ardo::browser
