#include "programs/ardo-host/password_file_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/secure_wipe.h"

namespace ardo::programs {
namespace {

// Unlock prompts answered from the file in the request being handled.
int g_unlock_prompts = 0;
// PIN prompts answered in this process. A token stays logged in once its PIN
// was right, so a second prompt means the file's PIN was refused: answering
// again would only count down the token's tries until it locks itself, as a
// page calling in a loop would make it do.
int g_pin_prompts = 0;

}  // namespace

void EndPasswordFileRequest() { g_unlock_prompts = 0; }

int PromptFromPasswordFile(void* host_data, ardo_secret_purpose purpose, const char* key_store_path,
                           char* buffer, size_t capacity) {
  const bool pin = purpose == ARDO_SECRET_TOKEN_PIN;
  const char* asked = pin                                    ? "the PIN of its token"
                      : purpose == ARDO_SECRET_NEW_KEY_STORE ? "a password for the new key store"
                                                             : "the key store's password";
  const auto* files = static_cast<const SecretFiles*>(host_data);
  const std::optional<std::string>* named = files == nullptr ? nullptr
                                            : pin            ? &files->token_pin
                                                             : &files->key_store_password;
  if (named == nullptr || !*named) {
    std::fprintf(stderr,
                 "ardo-host: the certificate plug-in asks for %s (%s); start ardo-host with "
                 "%s FILE to supply it\n",
                 asked, key_store_path, pin ? "--token-pin-file" : "--keychain-password-file");
    return -1;
  }
  const std::string* path = &**named;
  if (buffer == nullptr || capacity == 0) return -1;
  if (purpose == ARDO_SECRET_UNLOCK_KEY_STORE && ++g_unlock_prompts > 1) {
    std::fprintf(stderr,
                 "ardo-host: the key store's password in %s is wrong (key store %s); "
                 "not asking again\n",
                 path->c_str(), key_store_path);
    return -1;
  }
  if (pin && ++g_pin_prompts > 1) {
    std::fprintf(stderr,
                 "ardo-host: the PIN in %s was refused (%s); not trying it again in this "
                 "process\n",
                 path->c_str(), key_store_path);
    return -1;
  }
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "ardo-host: cannot read the %s file %s: %s\n",
                 pin ? "token PIN" : "key store password", path->c_str(), strerror(errno));
    return -1;
  }
  // Read straight into the caller's buffer: no other copy of the password.
  size_t used = 0;
  while (used + 1 < capacity) {
    ssize_t count = read(fd, buffer + used, capacity - 1 - used);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    used += static_cast<size_t>(count);
    if (memchr(buffer + used - static_cast<size_t>(count), '\n', static_cast<size_t>(count))) break;
  }
  close(fd);
  size_t length = 0;
  while (length < used && buffer[length] != '\n' && buffer[length] != '\r') ++length;
  SecureWipe(buffer + length, capacity - length);
  return static_cast<int>(length);
}

}  // namespace ardo::programs
