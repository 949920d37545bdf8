// The secret prompts of the headless host: the first line of a file the user
// names, --keychain-password-file for the key store's password and
// --token-pin-file for the PIN of the token that holds the keys. A secret is
// never taken from the command line, where other users could read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

// What host_data points at: the files named on the command line.
struct SecretFiles {
  std::optional<std::string> key_store_password;
  std::optional<std::string> token_pin;
};

// host_data is a const SecretFiles* (or nullptr: no files). A prompt whose
// file was not named is declined, with a note on stderr. A prompt that says
// the last try was wrong is declined too, and stderr says so: the file would
// give the same answer again, and a token counts wrong PINs until it locks
// itself. The key store decides when that is (tries and wrong tries).
int PromptFromPasswordFile(void* host_data, const ardo_secret_prompt* prompt, char* buffer,
                           size_t capacity);

}  // namespace ardo::programs
