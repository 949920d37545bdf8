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
  explicit ScriptedPasswordPrompt(std::string password) : m_repeat(std::move(password)) {}
  // Answers with the given answers in turn (std::nullopt: the user declines),
  // then declines everything after them.
  explicit ScriptedPasswordPrompt(std::vector<std::optional<std::string>> answers)
      : m_answers(std::move(answers)) {}

  bool Ask(KeyStoreSecretPurpose purpose, const std::string& key_store_path,
           KeyStoreSecret& secret) override {
    m_asked.push_back({purpose, key_store_path});
    std::optional<std::string> answer = m_repeat;
    if (!m_repeat) {
      if (m_next < m_answers.size()) answer = m_answers[m_next++];
    }
    if (!answer) return false;
    secret.Assign(*answer);
    return true;
  }

  struct Question {
    KeyStoreSecretPurpose purpose;
    std::string path;
  };
  const std::vector<Question>& asked() const { return m_asked; }

 private:
  std::optional<std::string> m_repeat;
  std::vector<std::optional<std::string>> m_answers;
  std::size_t m_next = 0;
  std::vector<Question> m_asked;
};

}  // namespace ardo::keychain
