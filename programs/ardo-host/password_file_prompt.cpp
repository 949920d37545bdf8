/*
 * Answers a plug-in's request for a secret from a file, with no dialog. The prompt's purpose picks
 * one row of wording together with a member pointer saying which path in SecretFiles applies. The
 * prompt function follows that pointer, returns -1 for a request it turns down, and otherwise
 * reads the file's first line into the caller's buffer and returns its length. Nothing is kept
 * between calls: the file is opened afresh each time, and a repeat after a wrong try is known only
 * from the prompt's own flag.
 */
#include "programs/ardo-host/password_file_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "base/secure_wipe.h"

namespace ardo::programs {
namespace {

// How each purpose is answered from a file, and what stderr says about it.
struct FileAnswer {
  const char* asked;      // "the PIN of its token"
  const char* option;     // the command line's option that names the file
  const char* file_kind;  // "token PIN"
  // After a wrong try: "ardo-host: SECRET in FILE VERDICT (UNLOCKS); WHAT NOW".
  const char* secret;
  const char* verdict;
  // Printed directly against the unlocks text, so a non-empty label must end in its own space; the
  // token PIN's row leaves it empty.
  const char* unlocks_label;  // before what it unlocks
  const char* what_now;
  std::optional<std::string> SecretFiles::*file;
};

FileAnswer AnswerFor(ardo_secret_purpose purpose) {
  switch (purpose) {
    case ARDO_SECRET_TOKEN_PIN:
      return {"the PIN of its token",
              "--token-pin-file",
              "token PIN",
              "the PIN",
              "was refused",
              "",
              "not trying it again in this process",
              &SecretFiles::token_pin};
    case ARDO_SECRET_NEW_KEY_STORE:
      return {"a password for the new key store",
              "--keychain-password-file",
              "key store password",
              "the password",
              "was refused",
              "key store ",
              "not asking again",
              &SecretFiles::key_store_password};
    case ARDO_SECRET_UNLOCK_KEY_STORE:
    // A purpose value with no row of its own gets the key store wording and file, so the caller
    // always has a complete row.
    default:
      return {"the key store's password",
              "--keychain-password-file",
              "key store password",
              "the key store's password",
              "is wrong",
              "key store ",
              "not asking again",
              &SecretFiles::key_store_password};
  }
}

}  // namespace

int PromptFromPasswordFile(void* host_data, const ardo_secret_prompt* prompt, char* buffer,
                           size_t capacity) {
  if (prompt == nullptr) return -1;
  const char* unlocks = prompt->unlocks != nullptr ? prompt->unlocks : "";
  const FileAnswer answer = AnswerFor(prompt->purpose);
  const auto* files = static_cast<const SecretFiles*>(host_data);
  // A null host_data and an option that was not given end in the same refusal below.
  const std::optional<std::string>* named = files == nullptr ? nullptr : &(files->*answer.file);
  if (named == nullptr || !*named) {
    std::fprintf(stderr,
                 "ardo-host: the certificate plug-in asks for %s (%s); start ardo-host with "
                 "%s FILE to supply it\n",
                 answer.asked, unlocks, answer.option);
    return -1;
  }
  const std::string* path = &**named;
  if (buffer == nullptr || capacity == 0) return -1;
  // Checked before the file is opened, so a refused secret is not read into memory again.
  if (prompt->last_try_wrong != 0) {
    std::fprintf(stderr, "ardo-host: %s in %s %s (%s%s); %s\n", answer.secret, path->c_str(),
                 answer.verdict, answer.unlocks_label, unlocks, answer.what_now);
    return -1;
  }
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "ardo-host: cannot read the %s file %s: %s\n", answer.file_kind,
                 path->c_str(), strerror(errno));
    return -1;
  }
  // Read straight into the caller's buffer: no other copy of the password.
  size_t used = 0;
  // One byte is always held back: a capacity of 8 takes at most 7 bytes, so the wipe below has at
  // least one byte after the text to cover.
  while (used + 1 < capacity) {
    ssize_t count = read(fd, buffer + used, capacity - 1 - used);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    used += static_cast<size_t>(count);
    // Only the bytes just read are searched; earlier chunks held no newline, or the loop would
    // have ended.
    if (memchr(buffer + used - static_cast<size_t>(count), '\n', static_cast<size_t>(count))) break;
  }
  close(fd);
  size_t length = 0;
  while (length < used && buffer[length] != '\n' && buffer[length] != '\r') ++length;
  // Reading in chunks can bring in more than the first line. With "abc\r\nxyz" the length is 3,
  // and everything from index 3 to the end of the buffer is wiped, later lines included. An empty
  // file returns 0, not -1.
  SecureWipe(buffer + length, capacity - length);
  return static_cast<int>(length);
}

}  // namespace ardo::programs
