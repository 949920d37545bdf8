// How the key store asks the user for its password. The host supplies the
// prompt (a dialog in the browser, a file or descriptor in headless use); the
// store calls it when a new store is created and when a private key is used
// while the store is locked. The store decides what each prompt is (SecretPrompt);
// the host only shows it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/wiped_buffer.h"

namespace ardo::keychain {

// Same numbers as the bundle interface's ardo_secret_purpose.
enum class KeyStoreSecretPurpose {
  kNewKeyStore = 1,     // choose the password of a new store
  kUnlockKeyStore = 2,  // type the password of an existing store
  kTokenPin = 3         // type the PIN of the token that holds the keys
};

// One prompt, as the store decided it from what it knows.
struct SecretPrompt {
  KeyStoreSecretPurpose purpose;
  // What the secret unlocks: the store's path, or the token's description.
  std::string unlocks;
  // The tries left before the store gives up or the token locks, this one
  // included; nullopt when that is not known.
  std::optional<int> tries_left;
  // The secret given last time for what this unlocks was wrong.
  bool last_try_wrong = false;

  bool operator==(const SecretPrompt&) const = default;
};

// A password in a fixed WipedBuffer: never reallocated, wiped when the
// object goes away. Neither copied nor moved: the caller of a prompt owns
// it on its stack.
class KeyStoreSecret {
 public:
  static constexpr std::size_t kCapacity = 256;  // bytes, the terminating NUL included

  KeyStoreSecret() noexcept = default;
  ~KeyStoreSecret() = default;
  KeyStoreSecret(const KeyStoreSecret&) = delete;
  KeyStoreSecret& operator=(const KeyStoreSecret&) = delete;

  // Where a prompt writes at most capacity() - 1 bytes; then SetLength.
  char* data() noexcept { return buffer_.data(); }
  static constexpr std::size_t capacity() noexcept { return kCapacity; }
  // Terminates the text after length bytes (cut to capacity() - 1); a NUL
  // inside the first length bytes ends the text there.
  void SetLength(std::size_t length) noexcept;
  // Copies text in (cut to capacity() - 1 bytes).
  void Assign(std::string_view text) noexcept;

  const char* c_str() const noexcept { return buffer_.data(); }
  std::size_t size() const noexcept { return length_; }
  void Wipe() noexcept;

 private:
  WipedBuffer<char, kCapacity> buffer_;
  std::size_t length_ = 0;
};

class KeyStorePasswordPrompt {
 public:
  virtual ~KeyStorePasswordPrompt() = default;
  // Fills secret and returns true, or returns false when the user declined
  // (or no prompt can be shown). May block while a dialog is up.
  // A host function shaped like ardo_host_services.ask_secret adapts as:
  //   int n = ask_secret(data, &prompt_as_c, secret.data(), secret.capacity());
  //   if (n < 0) return false;  secret.SetLength(n);  return true;
  virtual bool Ask(const SecretPrompt& prompt, KeyStoreSecret& secret) = 0;
};

}  // namespace ardo::keychain
