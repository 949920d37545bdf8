// A password prompt that answers from a script instead of asking a person:
// for tests and automation. It keeps its answers in plain strings, so it is
// meant for test passwords only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificate/keychain/key_store_prompt.h"

namespace ardo::keychain {

class ScriptedPasswordPrompt final : public KeyStorePasswordPrompt {
 public:
  // Answers every question with password.
  explicit ScriptedPasswordPrompt(std::string password) : repeat_(std::move(password)) {}
  // Answers with the given answers in turn (std::nullopt: the user declines),
  // then declines everything after them.
  explicit ScriptedPasswordPrompt(std::vector<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}

  bool Ask(const SecretPrompt& prompt, KeyStoreSecret& secret) override {
    asked_.push_back(prompt);
    std::optional<std::string> answer = repeat_;
    if (!repeat_) {
      if (next_ < answers_.size()) answer = answers_[next_++];
    }
    if (!answer) return false;
    secret.Assign(*answer);
    return true;
  }

  const std::vector<SecretPrompt>& asked() const { return asked_; }

 private:
  std::optional<std::string> repeat_;
  std::vector<std::optional<std::string>> answers_;
  std::size_t next_ = 0;
  std::vector<SecretPrompt> asked_;
};

}  // namespace ardo::keychain
