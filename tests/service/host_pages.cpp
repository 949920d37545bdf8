/*
 * Plays a page by sending JSON operations to a host process: create an element, type into it, call
 * a plug-in method by name. Each page keeps one host process for its whole life, so what one call
 * sets, such as a salt or a subject, is there for the next. The setters therefore run before the
 * method that produces the result.
 */
#include "tests/service/host_pages.h"

#include <sys/stat.h>

#include <fstream>

namespace ardo::testing {

using nlohmann::json;

PasswordPage::PasswordPage(const std::string& password) {
  host_.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  Retype(password);
}

void PasswordPage::Retype(const std::string& password) {
  // Clearing first makes the box hold just the new text, whatever was typed before.
  Call("ClearText");
  host_.Ok({{"op", "user"}, {"element", "pwd"}, {"action", "type"}, {"text", password}});
}

json PasswordPage::Call(const std::string& method, json args) {
  return host_.Ok({{"op", "call"}, {"element", "pwd"}, {"method", method}, {"args", args}});
}

std::string PasswordPage::Envelope(int form, const std::string& salt_hex, int key_index) {
  Call("SetSalt", {salt_hex});
  Call("SelectRsaKey", {key_index});
  static const char* const kMethods[] = {"GetRsaPassword", "GetRsaPassword2", "GetRsaPassword3"};
  // `form` must be 1 to 3, as it indexes the table directly: form 2 takes entry 1,
  // GetRsaPassword2.
  return Call(kMethods[form - 1]);
}

std::string PasswordPage::Digest(int form, const std::string& salt_hex) {
  Call("SetSalt", {salt_hex});
  static const char* const kMethods[] = {"GetSha1Value", "GetSha1Value2", "GetSha1Value3"};
  return Call(kMethods[form - 1]);
}

CertificatePage::CertificatePage() {
  home_ = folder_.path() + "/home";
  mkdir(home_.c_str(), 0700);
  password_file_ = folder_.path() + "/key-store-password";
  std::ofstream(password_file_) << "key store password\n";
  chmod(password_file_.c_str(), 0600);
  // Started last, because the home folder and the password file it is given must exist by then.
  host_ = std::make_unique<HostProcess>(
      std::vector<std::string>{"--keychain-password-file", password_file_},
      std::map<std::string, const char*>{{"HOME", home_.c_str()}});
  host_->Ok({{"op", "create"}, {"element", "cert"}, {"plugin", "ArdoCertificate"}});
}

json CertificatePage::Call(const std::string& method, json args) {
  return host_->Ok({{"op", "call"}, {"element", "cert"}, {"method", method}, {"args", args}});
}

std::string CertificatePage::Sign(const std::string& serial, const std::string& message_base64) {
  return Call("CertSign", {serial, message_base64});
}

std::string CertificatePage::Request(const std::string& subject, const std::string& code) {
  Call("SetSubject", {subject});
  Call("SetChallenge", {"ardo-test", code});
  return Call("GetCSR");
}

}  // namespace ardo::testing
