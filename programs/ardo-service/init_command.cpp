#include "programs/ardo-service/init_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "programs/ardo-service/service_core.h"
#include "programs/ardo-service/users_command.h"
#include "service/certificate_authority.h"
#include "service/rsa_key_ring.h"

namespace ardo::service_program {
namespace {

using service::PrivateKeyHandle;

// Writes a new file readable by its owner only (or by all, for public parts).
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
  // O_EXCL fails if the path exists, so an existing key is never overwritten. The mode applies
  // from creation, so a file made with 0600 is at no moment readable by others.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor < 0) {
    std::cerr << "ardo-service: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  const bool written =
      ::write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // close comes first in the expression so that the descriptor is released even after a short
  // write; an error from close also counts as failure.
  return ::close(descriptor) == 0 && written;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A self-signed development CA.
bool MakeCa(const std::string& certificate_path, const std::string& key_path) {
  const auto files = service::MakeDevelopmentCertificateAuthority();
  return files && WriteNewFile(key_path, files->key_pem, 0600) &&
         WriteNewFile(certificate_path, files->certificate_pem, 0644);
}

std::string Option(const std::vector<std::string>& arguments, const std::string& name,
                   const std::string& fallback = "") {
  // Stops one short of the end so that a value follows the name. The first match wins, so a
  // repeated flag keeps its earliest value.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) return arguments[i + 1];
  }
  return fallback;
}

std::string RandomPassword() {
  // Exactly 32 characters, without l, o, 0 and 1, which are easily misread. As 256 is a multiple
  // of 32, byte % 32 favours none of them: byte 40 gives index 8, 'i'. Changing the length of the
  // alphabet means changing the 32 below.
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string password;
  for (unsigned char byte : service::RandomBytes(12)) password += kAlphabet[byte % 32];
  return password;
}

// The cost --scrypt-n names (the default cost when it is not given);
// nothing for text that is not a usable N.
std::optional<service::ScryptCost> ScryptCostOf(const std::string& text) {
  service::ScryptCost cost;
  if (text.empty()) return cost;
  if (text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  cost.n = std::stoull(text);
  if (!service::IsUsableScryptCost(cost)) return std::nullopt;
  return cost;
}

}  // namespace

int RunInit(const std::string& directory, const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& flag = arguments[i];
    if (i + 1 >= arguments.size() ||
        (flag != "--ca-certificate" && flag != "--ca-key" && flag != "--rsa-key-dir" &&
         flag != "--demo-user" && flag != "--scrypt-n")) {
      std::cerr << "ardo-service: --init DIR [--ca-certificate FILE --ca-key FILE] "
                   "[--rsa-key-dir DIR] [--demo-user NAME] [--scrypt-n N]\n";
      return 2;
    }
  }
  // Checked before anything is made, so that a wrong number leaves no
  // half-made folder.
  const std::string scrypt_n = Option(arguments, "--scrypt-n");
  const auto scrypt_cost = ScryptCostOf(scrypt_n);
  if (!scrypt_cost) {
    std::cerr << "ardo-service: --scrypt-n is a power of two from 2 to 1048576\n";
    return 2;
  }
  if (::mkdir(directory.c_str(), 0700) != 0) {
    std::cerr << "ardo-service: cannot create " << directory << ": " << std::strerror(errno)
              << " (--init makes a new folder)\n";
    return 1;
  }
  const std::string base = directory + "/";
  const std::string ca_certificate = Option(arguments, "--ca-certificate");
  const std::string ca_key = Option(arguments, "--ca-key");
  if (ca_certificate.empty() != ca_key.empty()) {
    std::cerr << "ardo-service: --ca-certificate and --ca-key go together\n";
    return 2;
  }
  if (!ca_certificate.empty()) {
    if (!WriteNewFile(base + "ca.pem", ReadWhole(ca_certificate), 0644) ||
        !WriteNewFile(base + "ca-key.pem", ReadWhole(ca_key), 0600)) {
      return 1;
    }
  } else if (!MakeCa(base + "ca.pem", base + "ca-key.pem")) {
    std::cerr << "ardo-service: making the CA failed\n";
    return 1;
  }

  ::mkdir((base + "rsa-keys").c_str(), 0700);
  const std::string key_source = Option(arguments, "--rsa-key-dir");
  const auto targets = service::RsaKeyRing::FilesIn(base + "rsa-keys");
  std::string public_keys;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    PrivateKeyHandle key =
        key_source.empty()
            ? service::NewRsa1024Key()
            : service::ReadPrivateKeyFile(service::RsaKeyRing::FilesIn(key_source)[index]);
    if (!key || !WriteNewFile(targets[index], service::PrivateKeyToPem(key.get()), 0600)) {
      std::cerr << "ardo-service: RSA key " << index << " failed\n";
      return 1;
    }
    public_keys += service::PublicKeyToPem(key.get());
  }
  if (!WriteNewFile(base + "rsa_public_keys.pem", public_keys, 0644)) return 1;

  const std::string at_rest_key = service::ToHex(service::RandomBytes(32));
  if (!WriteNewFile(base + "at-rest.key", at_rest_key + "\n", 0600)) return 1;

  nlohmann::json settings = {{"listen_address", "127.0.0.1"}, {"port", 8780},
                             {"store", "service.db"},         {"ca_certificate", "ca.pem"},
                             {"ca_key", "ca-key.pem"},        {"rsa_keys", "rsa-keys"},
                             {"at_rest_key", "at-rest.key"},  {"machine_policy", "flag"}};
  if (!scrypt_n.empty()) settings["scrypt_n"] = scrypt_cost->n;
  if (!WriteNewFile(base + "ardo-service.json", settings.dump(2) + "\n", 0600)) return 1;

  std::string error;
  Settings read = *ReadSettings({"--settings", base + "ardo-service.json"}, &error);
  read.create_store = true;
  auto core = ServiceCore::Open(read, &error);
  if (!core) {
    std::cerr << "ardo-service: " << error << "\n";
    return 1;
  }
  const std::string user = Option(arguments, "--demo-user", "demo");
  const std::string password = RandomPassword();
  // The demo user can log in with envelopes and with the MD5 digest form.
  if (!WriteUser(*core->store, user, password, 2, *core->sealing_key, read.login.scrypt_cost)) {
    return 1;
  }
  if (!WriteNewFile(base + "demo-password", password + "\n", 0600)) return 1;
  std::cerr << "ardo-service: made " << directory << " (settings ardo-service.json; demo user \""
            << user << "\", password in demo-password)\n";
  if (ca_certificate.empty()) {
    std::cerr << "ardo-service: a new CA: build the certificate plug-in with "
                 "ARDO_ROOT_CA_FILE="
              << base << "ca.pem\n";
  }
  if (key_source.empty()) {
    std::cerr << "ardo-service: new RSA keys: build the password plug-in with "
                 "ARDO_RSA_KEY_FILE="
              << base << "rsa_public_keys.pem\n";
  }
  return 0;
}

}  // namespace ardo::service_program
