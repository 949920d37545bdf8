// Sessions: what a successful login gives the page for the operations that
// need a logged-in user (an enrolment code, a payment challenge). The store
// keeps only the SHA-256 of each token, so its file opens no session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

std::string OpenSession(Store& store, std::string_view user, std::int64_t expires_at);
// The session's user while it has not expired.
std::optional<std::string> SessionUser(Store& store, std::string_view token, std::int64_t now);

}  // namespace ardo::service
