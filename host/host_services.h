// What the hosting program offers every plug-in object of a bundle beyond
// the page: asking the user for a secret (the key store password).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::host {

// Kept by the bundle when the host opens it; empty until then.
void setHostServices(const ardo_host_services* services);

// Asks the host's prompt. Writes at most capacity - 1 bytes and a NUL and
// returns their count, or nullopt when there is no prompt or the user
// declined.
std::optional<size_t> promptSecret(ardo_secret_purpose purpose, const char* key_store_path,
                                   char* buffer, size_t capacity);

}  // namespace ardo::host
