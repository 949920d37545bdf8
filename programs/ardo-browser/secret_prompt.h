// The key store's password dialog: modal over the browser window, saying
// which site asks. Runs a nested main loop; the page's call waits for it.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::browser {

// The count of bytes written into buffer (at most capacity - 1, then a NUL),
// or -1 when the user cancels.
int RunSecretPrompt(GtkWindow* parent, const std::string& origin, ardo_secret_purpose purpose,
                    const char* key_store_path, char* buffer, size_t capacity);

}  // namespace ardo::browser
