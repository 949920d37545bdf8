// A page with one ArdoCertificate element in its own ardo-host, and the
// development root issuing certificates for its requests through openssl.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "ardo_build_config.h"
#include "tests/host/host_process.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace ardo::testing {

inline const std::string kDevelopmentRootDirectory =
    std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root";

// A throwaway home for the hosts of one test, and the file with its store's
// password.
struct PageHome {
  explicit PageHome(const std::string& store_password) {
    if (mkdir(home.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + home);
    std::ofstream(password_file) << store_password << "\n";
  }
  std::string StoreDirectory() const { return home + "/Library/Keychains/Pelmar.Keychain"; }

  TemporaryDirectory work;
  std::string home = work.path() + "/home";
  std::string password_file = work.path() + "/password";
};

// A host with one ArdoCertificate element "c", its store under home, its
// store password in password_file.
class CertificatePage {
 public:
  CertificatePage(const std::string& home, const std::string& password_file)
      // No token setting of whoever runs the tests reaches the host.
      : m_host({"--keychain-password-file", password_file},
               {{"HOME", home.c_str()}, {"XDG_CONFIG_HOME", nullptr}}) {
    m_host.Ok({{"op", "create"}, {"element", "c"}, {"plugin", "ArdoCertificate"}});
  }
  nlohmann::json Call(const std::string& method, nlohmann::json args = nlohmann::json::array(),
                      const std::string& element = "c") {
    return m_host.Ok({{"op", "call"}, {"element", element}, {"method", method}, {"args", args}});
  }
  HostProcess& host() { return m_host; }
  int Finish() { return m_host.Finish(); }

 private:
  HostProcess m_host;
};

// GetCSR on the page, and the development root's certificate for that
// request with this serial number (files in work_directory).
inline std::string IssueForPage(CertificatePage& page, const std::string& serial,
                                const std::string& work_directory) {
  const std::string request = page.Call("GetCSR");
  const std::string request_file = work_directory + "/request-" + serial + ".pem";
  const std::string certificate_file = work_directory + "/certificate-" + serial + ".pem";
  std::ofstream(request_file) << request;
  int status = -1;
  RunCommand("openssl x509 -req -in '" + request_file + "' -CA '" + kDevelopmentRootDirectory +
                 "/root_ca.pem' -CAkey '" + kDevelopmentRootDirectory +
                 "/root_ca_key.pem' -set_serial " + serial + " -days 30 -sha256 -out '" +
                 certificate_file + "' 2>&1",
             &status);
  return status == 0 ? ReadFile(certificate_file) : "";
}

}  // namespace ardo::testing
