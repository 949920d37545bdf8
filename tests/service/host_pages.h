// Pages played through ardo-host, as a payment site's pages would call the
// plug-ins: what the service-side tests take in.
#pragma once

#include <string>

#include "tests/host/host_process.h"
#include "tests/keychain/temporary_directory.h"

namespace ardo::testing {

// A page with an ArdoPassword box the user has typed `password` into.
class PasswordPage {
 public:
  explicit PasswordPage(const std::string& password);
  void Retype(const std::string& password);
  // SetSalt, SelectRsaKey, then GetRsaPassword / GetRsaPassword2 / GetRsaPassword3.
  std::string Envelope(int form, const std::string& salt_hex, int key_index);
  // SetSalt, then GetSha1Value / GetSha1Value2 / GetSha1Value3.
  std::string Digest(int form, const std::string& salt_hex);

 private:
  nlohmann::json Call(const std::string& method, nlohmann::json args = nlohmann::json::array());
  HostProcess host_;
};

// A page with an ArdoCertificate element, its key store in a home folder of
// its own (removed with the page).
class CertificatePage {
 public:
  CertificatePage();
  // SetSubject, SetChallenge with the code as challenge password, GetCSR.
  std::string Request(const std::string& subject, const std::string& code);
  // CertSign: the signature text.
  std::string Sign(const std::string& serial, const std::string& message_base64);
  nlohmann::json Call(const std::string& method, nlohmann::json args = nlohmann::json::array());
  const std::string& folder() const { return folder_.path(); }

 private:
  TemporaryDirectory folder_;
  std::string home_;
  std::string password_file_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace ardo::testing
