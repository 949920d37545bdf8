// A certificate service on a throwaway NSS store for the fuzz targets, made
// once per process and removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "certificate/keychain/scripted_password_prompt.h"
#include "certificate/keychain/user_certificates.h"
#include "certificate/service/certificate.h"
#include "certificate/service/scripted_signature_approver.h"
#include "platform/nss/nss_key_store.h"

namespace ardo::fuzzing {

// Creates a uniquely named temporary folder, opens a certificate service on a keychain path inside
// it, and shares that one service with callers through a function-local static.
class FuzzStore {
 public:
  FuzzStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ardo-fuzz-store-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_home = pattern;
    keychain::SetKeyStoreServices(nss::MakeNssKeyStoreServices());
    m_service = std::make_unique<certificate::Certificate>(
        m_home + "/Library/Keychains/Pelmar.Keychain",
        std::make_shared<keychain::ScriptedPasswordPrompt>("fuzz store"),
        std::make_shared<certificate::ScriptedSignatureApprover>());
    if (m_service->KeychainRef() == nullptr) std::abort();
  }
  ~FuzzStore() {
    // Members outlive the destructor body, so without this reset the service would still be alive
    // while its folder is deleted.
    m_service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
  }
  certificate::Certificate& service() { return *m_service; }
  const std::string& home() const { return m_home; }

 private:
  std::string m_home;
  std::unique_ptr<certificate::Certificate> m_service;
};

inline FuzzStore& TheFuzzStore() {
  // Built on the first call, so later inputs in the process meet the same store.
  static FuzzStore store;
  return store;
}

}  // namespace ardo::fuzzing
