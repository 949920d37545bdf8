#include "programs/ardo-service/settings.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace ardo::service_program {
namespace {

using nlohmann::json;

std::string Resolve(const std::filesystem::path& base, const std::string& path) {
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  return (base / path).lexically_normal().string();
}

bool ApplyFile(const std::string& file, Settings* settings, std::string* error) {
  std::ifstream stream(file);
  if (!stream) {
    *error = "cannot read the settings file " + file;
    return false;
  }
  const json document = json::parse(stream, nullptr, false);
  if (!document.is_object()) {
    *error = "the settings file is not a JSON object: " + file;
    return false;
  }
  const std::filesystem::path base = std::filesystem::absolute(file).parent_path();
  try {
    for (const auto& [name, value] : document.items()) {
      if (name == "listen_address") settings->listen_address = value.get<std::string>();
      else if (name == "port") settings->port = value.get<int>();
      else if (name == "store") settings->store_path = Resolve(base, value.get<std::string>());
      else if (name == "ca_certificate") settings->ca_certificate_file = Resolve(base, value.get<std::string>());
      else if (name == "ca_key") settings->ca_key_file = Resolve(base, value.get<std::string>());
      else if (name == "rsa_key_directory") settings->rsa_key_directory = Resolve(base, value.get<std::string>());
      else if (name == "at_rest_key") settings->at_rest_key_file = Resolve(base, value.get<std::string>());
      else if (name == "pages") settings->pages_directory = Resolve(base, value.get<std::string>());
      else if (name == "salt_lifetime_s") settings->login.salt_lifetime_s = value.get<std::int64_t>();
      else if (name == "session_lifetime_s") settings->login.session_lifetime_s = value.get<std::int64_t>();
      else if (name == "enrolment_code_lifetime_s") settings->enrolment_code_lifetime_s = value.get<std::int64_t>();
      else if (name == "challenge_lifetime_s") settings->challenge_lifetime_s = value.get<std::int64_t>();
      else if (name == "certificate_validity_days") settings->certificate_validity_days = value.get<int>();
      else if (name == "scrypt_n") settings->login.scrypt_cost.n = value.get<std::uint64_t>();
      else if (name == "threads") settings->threads = value.get<int>();
      else if (name == "machine_policy") {
        const auto policy = ParseMachinePolicy(value.get<std::string>());
        if (!policy) {
          *error = "machine_policy is allow, flag or refuse";
          return false;
        }
        settings->login.machine_policy = *policy;
      } else {
        *error = "unknown setting \"" + name + "\"";
        return false;
      }
    }
  } catch (const json::exception&) {
    *error = "a setting has the wrong type in " + file;
    return false;
  }
  return true;
}

}  // namespace

std::optional<service::MachinePolicy> ParseMachinePolicy(const std::string& text) {
  if (text == "allow") return service::MachinePolicy::kAllow;
  if (text == "flag") return service::MachinePolicy::kFlag;
  if (text == "refuse") return service::MachinePolicy::kRefuse;
  return std::nullopt;
}

std::optional<Settings> ReadSettings(const std::vector<std::string>& arguments, std::string* error) {
  Settings settings;
  // The file first, wherever its flag stands, so that flags override it.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--settings" && !ApplyFile(arguments[i + 1], &settings, error)) {
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (i + 1 >= arguments.size()) {
      *error = "unknown flag or missing value: " + flag;
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    try {
      if (flag == "--settings") continue;
      if (flag == "--listen") settings.listen_address = value;
      else if (flag == "--port") settings.port = std::stoi(value);
      else if (flag == "--store") settings.store_path = value;
      else if (flag == "--ca-certificate") settings.ca_certificate_file = value;
      else if (flag == "--ca-key") settings.ca_key_file = value;
      else if (flag == "--rsa-key-dir") settings.rsa_key_directory = value;
      else if (flag == "--at-rest-key") settings.at_rest_key_file = value;
      else if (flag == "--pages") settings.pages_directory = value;
      else if (flag == "--machine-policy") {
        const auto policy = ParseMachinePolicy(value);
        if (!policy) {
          *error = "--machine-policy is allow, flag or refuse";
          return std::nullopt;
        }
        settings.login.machine_policy = *policy;
      } else {
        *error = "unknown flag " + flag;
        return std::nullopt;
      }
    } catch (const std::exception&) {
      *error = "not a number: " + flag + " " + value;
      return std::nullopt;
    }
  }
  if (settings.port < 0 || settings.port > 65535) {
    *error = "the port is 0 to 65535";
    return std::nullopt;
  }
  if (settings.threads < 1 || settings.threads > 256) {
    *error = "threads is 1 to 256";
    return std::nullopt;
  }
  if (settings.login.salt_lifetime_s < 1 || settings.login.session_lifetime_s < 1 ||
      settings.enrolment_code_lifetime_s < 1 || settings.challenge_lifetime_s < 1 ||
      settings.certificate_validity_days < 1) {
    *error = "lifetimes are at least 1";
    return std::nullopt;
  }
  for (const auto& [name, value] :
       {std::pair{"store", &settings.store_path}, {"ca_certificate", &settings.ca_certificate_file},
        {"ca_key", &settings.ca_key_file}, {"rsa_key_directory", &settings.rsa_key_directory},
        {"at_rest_key", &settings.at_rest_key_file}}) {
    if (value->empty()) {
      *error = std::string("missing setting ") + name;
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace ardo::service_program
