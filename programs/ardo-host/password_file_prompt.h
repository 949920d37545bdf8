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
// file was not named is declined, with a note on stderr. A second unlock
// prompt within one request means the file's password was wrong: that is
// said on stderr and the prompt is declined (the file would give the same
// answer again). The PIN is given once per process: a token stays logged in
// after a right PIN, so a second PIN prompt means it was refused, and a
// token counts wrong PINs until it locks itself.
int PromptFromPasswordFile(void* host_data, ardo_secret_purpose purpose, const char* key_store_path,
                           char* buffer, size_t capacity);
// A request has been answered: the next unlock prompt is a first one again.
void EndPasswordFileRequest();

}  // namespace ardo::programs
