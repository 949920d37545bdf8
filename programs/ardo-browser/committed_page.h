// Which document a view has committed, as the UI process sees it. A web
// process reports its document as soon as it starts running it, which can be
// before the UI process has heard that the navigation committed: a bind is
// decided against the committed document, waiting for a commit on its way
// rather than comparing with an address that is about to change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "programs/ardo-browser/allow_list.h"

namespace ardo::browser {

class CommittedPage {
 public:
  // A navigation committed (load-changed COMMITTED). Moves within the
  // document (history.pushState, a fragment) keep its origin: not followed.
  void Committed(const std::string& uri) {
    uri_ = uri;
    ++commits_;
  }

  const std::string& uri() const { return uri_; }
  std::optional<Origin> origin() const { return ParseOrigin(uri_); }
  uint64_t commits() const { return commits_; }

 private:
  std::string uri_;
  uint64_t commits_ = 0;
};

// The committed address once it has the expected origin, or once another
// commit came (whatever its origin), or after timeout_ms; runs the main loop
// meanwhile. `page` gives the page again after each turn of the loop, or
// nullptr once its view is gone.
std::optional<std::string> AwaitCommittedOrigin(const std::function<const CommittedPage*()>& page,
                                                const Origin& expected, unsigned timeout_ms);

}  // namespace ardo::browser
