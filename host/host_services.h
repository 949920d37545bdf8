// What the hosting program offers every plug-in object of a bundle beyond
// the page: asking the user for a secret (the key store password), the
// origin of the page whose call runs, and asking the user to approve a
// signature.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::host {

// Kept by the bundle when the host opens it; empty until then.
void setHostServices(const ardo_host_services* services);

// Asks the host to show the prompt: through ask_secret, or through
// prompt_secret (purpose and unlocks only) for a host without it. Writes at
// most capacity - 1 bytes and a NUL and returns their count, or nullopt when
// there is no prompt or the user declined.
std::optional<size_t> askSecret(const ardo_secret_prompt& prompt, char* buffer, size_t capacity);

// The origin of the page whose call is running, as the host reports it;
// nullopt when the host names none.
std::optional<std::string> callOrigin();

// Asks the host's approval; ARDO_APPROVAL_UNAVAILABLE when the host offers
// none (or answers with a number that names no answer).
ardo_approval approveSignature(const ardo_signature_request& request);

}  // namespace ardo::host
