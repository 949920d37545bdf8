/*
 * Waits for a commit by turning the default main loop in place, so other handlers run during the
 * wait and the page pointer must be fetched anew after each turn.
 */
#include "programs/ardo-browser/committed_page.h"

#include <glib.h>

namespace ardo::browser {

std::optional<std::string> AwaitCommittedOrigin(const std::function<const CommittedPage*()>& page,
                                                const Origin& expected, unsigned timeout_ms) {
  const CommittedPage* current = page();
  if (current == nullptr) return std::nullopt;
  if (current->origin() == expected) return current->uri();
  // Comparing counts also notices a commit of the same address again.
  const uint64_t seen = current->commits();
  bool timed_out = false;
  guint timer = g_timeout_add(
      timeout_ms,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  std::optional<std::string> answer;
  for (;;) {
    g_main_context_iteration(nullptr, TRUE);
    current = page();
    if (current == nullptr) break;
    if (current->origin() == expected || current->commits() != seen || timed_out) {
      answer = current->uri();
      break;
    }
  }
  // A timer that fired has already removed itself.
  if (!timed_out) g_source_remove(timer);
  return answer;
}

}  // namespace ardo::browser
