// What the tests of a client certificate's road through ardo-host share:
// one page in a host of its own, the openssl command as the issuing service
// and as the checker of CertSign's signatures, each test in a temporary
// folder with its own HOME.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ardo_build_config.h"
#include "tests/host/host_process.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace ardo::testing {

using nlohmann::json;

inline const std::string kRootDirectory =
    std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-root";
inline constexpr const char* kRootCommonName = "Ardo Development Root CA";

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string Base64(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[(group >> 18) & 63];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kBase64Alphabet[group & 63] : '=';
  }
  return text;
}

inline std::string Unbase64(const std::string& text) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) return "";
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

inline std::string LogText() { return ReadFile(std::string(ARDO_LOG_DIR) + "/ardocert.log"); }

// One page with an ArdoCertificate element, in a host whose HOME is the test's.
class Page {
 public:
  // More arguments and environment settings after the password file's.
  Page(const std::string& home, const std::string* password_file,
       std::vector<std::string> arguments = {}, std::map<std::string, const char*> environment = {})
      : host_(WithPasswordFile(password_file, std::move(arguments)),
              WithHome(home, std::move(environment))) {
    Create("cert");
  }
  void Create(const std::string& element) {
    host_.Ok({{"op", "create"}, {"element", element}, {"plugin", "ArdoCertificate"}});
  }
  json Call(const std::string& method, json args = json::array(),
            const std::string& element = "cert") {
    return host_.Ok({{"op", "call"}, {"element", element}, {"method", method}, {"args", args}});
  }
  int Finish() { return host_.Finish(); }

 private:
  static std::vector<std::string> WithPasswordFile(const std::string* password_file,
                                                   std::vector<std::string> arguments) {
    if (password_file)
      arguments.insert(arguments.begin(), {"--keychain-password-file", *password_file});
    return arguments;
  }
  static std::map<std::string, const char*> WithHome(
      const std::string& home, std::map<std::string, const char*> environment) {
    environment.emplace("HOME", home.c_str());
    // The user's own token setting stays out of the tests unless one sets it.
    environment.emplace("XDG_CONFIG_HOME", nullptr);
    return environment;
  }

  HostProcess host_;
};

class CertificateRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    token_ = std::to_string(getpid()) + "x" + std::to_string(random() % 100000000);
    home_ = work_.path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    password_file_ = work_.path() + "/key-store-password";
    WriteFile(password_file_, "road test password " + token_ + "\n");
    chmod(password_file_.c_str(), 0600);
  }

  std::string File(const std::string& name) const { return work_.path() + "/" + name; }

  // The development root (or another CA) issues a certificate for the
  // request, with a serial number of our choosing.
  std::string Issue(const std::string& request_file, const std::string& serial,
                    const std::string& ca = kRootDirectory + "/root_ca.pem",
                    const std::string& ca_key = kRootDirectory + "/root_ca_key.pem",
                    const std::string& digest = "sha256") {
    const std::string certificate_file = File("certificate-" + serial + ".pem");
    int status = -1;
    const std::string output =
        RunCommand("openssl x509 -req -in '" + request_file + "' -CA '" + ca + "' -CAkey '" +
                       ca_key + "' -set_serial " + serial + " -days 30 -" + digest + " -out '" +
                       certificate_file + "' 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << output;
    return ReadFile(certificate_file);
  }

  // OpenSSL checks a CertSign text: serial first, then the SHA-1/RSA
  // signature over exactly the message bytes. Returns the serial's 8 bytes.
  std::string VerifySignature(const std::string& certificate, const std::string& message,
                              const std::string& signature_text) {
    const std::string signed_bytes = Unbase64(signature_text);
    EXPECT_EQ(signature_text.size(), 184u);
    EXPECT_EQ(signed_bytes.size(), 136u);
    if (signed_bytes.size() != 136) return "";
    WriteFile(File("signed-by.pem"), certificate);
    WriteFile(File("message"), message);
    WriteFile(File("signature"), signed_bytes.substr(8));
    int status = -1;
    RunCommand("openssl x509 -in '" + File("signed-by.pem") + "' -pubkey -noout > '" +
                   File("public.pem") + "'",
               &status);
    EXPECT_EQ(status, 0);
    const std::string output =
        RunCommand("openssl dgst -sha1 -verify '" + File("public.pem") + "' -signature '" +
                       File("signature") + "' '" + File("message") + "' 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << output;
    return signed_bytes.substr(0, 8);
  }

  TemporaryDirectory work_;
  std::string token_;
  std::string home_;
  std::string password_file_;
};

}  // namespace ardo::testing
