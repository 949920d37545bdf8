// The key-store password prompt of the headless host: the first line of a
// file the user names with --keychain-password-file. The password is never
// taken from the command line, where other users could read it.
#pragma once

#include <cstddef>
#include <string>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

// host_data is a const std::string* holding the file's path, or nullptr when
// no file was named (every prompt is then declined, with a note on stderr).
// A second unlock prompt within one request means the file's password was
// wrong: that is said on stderr and the prompt is declined (the file would
// give the same answer again).
int PromptFromPasswordFile(void* host_data, ardo_secret_purpose purpose, const char* key_store_path,
                           char* buffer, size_t capacity);
// A request has been answered: the next unlock prompt is a first one again.
void EndPasswordFileRequest();

}  // namespace ardo::programs
