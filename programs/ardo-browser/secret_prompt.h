// The key store's password dialog: modal over the browser window, saying
// which site asks. Runs a nested main loop; the page's call waits for it.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::browser {

// The count of bytes written into buffer (at most capacity - 1, then a NUL),
// or -1 when the user cancels. `previous_wrong`: the password the user typed
// last for this store was wrong, and the dialog says so.
int RunSecretPrompt(GtkWindow* parent, const std::string& origin, ardo_secret_purpose purpose,
                    const char* key_store_path, char* buffer, size_t capacity,
                    bool previous_wrong = false);

// Counts the unlock prompts of one page call: a second one for the same
// store means the password typed before was wrong. Bounded, so that a store
// that keeps asking cannot keep the dialog up for ever.
class UnlockAttempts {
 public:
  static constexpr int kMaxPrompts = 3;
  // Before a prompt: whether the previous answer was wrong, and whether
  // another prompt is allowed at all.
  struct Next {
    bool previous_wrong;
    bool allowed;
    int number;  // 1 for the first prompt of the call
  };
  Next Before(ardo_secret_purpose purpose, const std::string& key_store_path);
  // The page call ended: the next prompt is a first one again.
  void Reset() {
    count_ = 0;
    path_.clear();
  }

 private:
  int count_ = 0;
  std::string path_;
};

}  // namespace ardo::browser
