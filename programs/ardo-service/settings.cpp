/*
 * Turns the command line and any settings file it names into one checked Settings value, or into
 * an error text. ReadSettings goes over the arguments twice, first for the files and then for the
 * flags, and checks ranges and required settings only on the merged result. A JSON file goes to
 * ApplyJson directly, while a "key = value" file is first collected into a JSON object and sent
 * the same way, so that names, types and relative paths are judged in one place. A step that fails
 * fills the error text, and the partly filled Settings is dropped.
 */
#include "programs/ardo-service/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace ardo::service_program {
namespace {

using nlohmann::json;

// An empty path stays empty: joined to the folder it would become the folder itself, and the
// missing-setting check in ReadSettings would no longer see the gap. With base /etc/ardo,
// "../keys/ca.pem" becomes /etc/keys/ca.pem. The ".." is removed in the text alone, so the file
// need not exist.
std::string Resolve(const std::filesystem::path& base, const std::string& path) {
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  return (base / path).lexically_normal().string();
}

// Declared ahead because ApplyFile calls it before its definition.
bool ApplyJson(const json& document, const std::string& file, Settings* settings,
               std::string* error);

bool ApplyFile(const std::string& file, Settings* settings, std::string* error) {
  std::ifstream stream(file);
  if (!stream) {
    *error = "cannot read the settings file " + file;
    return false;
  }
  // With exceptions turned off, text that does not parse gives a discarded value. That is not an
  // object either, so broken syntax and a document such as [] get the same message.
  const json document = json::parse(stream, nullptr, false);
  if (!document.is_object()) {
    *error = "the settings file is not a JSON object: " + file;
    return false;
  }
  return ApplyJson(document, file, settings, error);
}

// Settings the document does not name keep the value they had, be it a default or one from an
// earlier file. Fields are written as they are read, so after a false return some may already have
// changed and the caller must not use them.
bool ApplyJson(const json& document, const std::string& file, Settings* settings,
               std::string* error) {
  // The path is made absolute first, because a bare "settings.json" has an empty parent path.
  // Resolved paths are then absolute too and do not depend on a later change of the working
  // directory.
  const std::filesystem::path base = std::filesystem::absolute(file).parent_path();
  try {
    for (const auto& [name, value] : document.items()) {
      // A value of the wrong kind, such as "80" in quotes for port, makes get throw, which the
      // catch below turns into an error text. Paths go through Resolve; database is a connection
      // string and must stay as written.
      if (name == "listen_address")
        settings->listen_address = value.get<std::string>();
      else if (name == "port")
        settings->port = value.get<int>();
      else if (name == "store")
        settings->store_path = Resolve(base, value.get<std::string>());
      else if (name == "database")
        settings->database = value.get<std::string>();
      else if (name == "ca_certificate")
        settings->ca_certificate_file = Resolve(base, value.get<std::string>());
      else if (name == "ca_key")
        settings->ca_key_file = Resolve(base, value.get<std::string>());
      else if (name == "rsa_keys")
        settings->rsa_keys = Resolve(base, value.get<std::string>());
      else if (name == "at_rest_key")
        settings->at_rest_key_file = Resolve(base, value.get<std::string>());
      else if (name == "pages")
        settings->pages_directory = Resolve(base, value.get<std::string>());
      else if (name == "salt_lifetime_s")
        settings->login.salt_lifetime_s = value.get<std::int64_t>();
      else if (name == "session_lifetime_s")
        settings->login.session_lifetime_s = value.get<std::int64_t>();
      else if (name == "enrolment_code_lifetime_s")
        settings->enrolment_code_lifetime_s = value.get<std::int64_t>();
      else if (name == "challenge_lifetime_s")
        settings->challenge_lifetime_s = value.get<std::int64_t>();
      else if (name == "certificate_validity_days")
        settings->certificate_validity_days = value.get<int>();
      else if (name == "scrypt_n")
        settings->login.scrypt_cost.n = value.get<std::uint64_t>();
      else if (name == "threads")
        settings->threads = value.get<int>();
      else if (name == "connection_limit")
        settings->connection_limit = value.get<int>();
      else if (name == "connections_per_address")
        settings->connections_per_address = value.get<int>();
      else if (name == "header_deadline_s")
        settings->header_deadline_s = value.get<int>();
      else if (name == "body_deadline_s")
        settings->body_deadline_s = value.get<int>();
      else if (name == "machine_policy") {
        const auto policy = ParseMachinePolicy(value.get<std::string>());
        if (!policy) {
          *error = "machine_policy is allow, flag or refuse";
          return false;
        }
        settings->login.machine_policy = *policy;
      } else {
        *error = "unknown setting \"" + name + "\"";
        // An unknown name is an error because a skipped misspelling would silently leave the
        // default in force. "create_store" ends here too: it can be set by its flag only.
        return false;
      }
    }
  } catch (const json::exception&) {
    *error = "a setting has the wrong type in " + file;
    return false;
  }
  return true;
}

// Strips "\r" as well, which getline leaves at the end of a line in a file with CRLF line ends.
// For "  port " the first kept character is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters
// remain. Blank text returns early, as substr would throw on a start of npos.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "key = value" lines, "#" comments: the packaged settings file. Each key is
// the JSON setting's name with "-" for "_"; "listen" takes ADDRESS:PORT and
// "new-machine-policy" stands for machine_policy.
bool ApplyConfigFile(const std::string& file, Settings* settings, std::string* error) {
  std::ifstream stream(file);
  if (!stream) {
    *error = "cannot read the settings file " + file;
    return false;
  }
  // A repeated key overwrites its earlier value, so the last line counts. A listen line with a
  // port also sets "port", so the later of listen and port decides it.
  json document = json::object();
  std::string line;
  int number = 0;
  while (std::getline(stream, line)) {
    ++number;
    // The comment is cut before trimming, so the blanks in front of "#" go too. Without a "#",
    // find gives npos and the whole line is kept. A value cannot contain "#", quoted or not.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // The first "=" divides the line, so a value may hold more of them: "database = host=db
    // dbname=x" has the value "host=db dbname=x".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = file + ":" + std::to_string(number) + ": not a \"key = value\" line";
      return false;
    }
    std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    // Renamed while the key still has its dashes; the replacement below then makes it
    // machine_policy. Values keep their dashes, as in "at-rest.key".
    if (key == "new-machine-policy") key = "machine-policy";
    std::replace(key.begin(), key.end(), '-', '_');
    if (key == "listen") {
      const std::size_t colon = value.rfind(':');
      document["listen_address"] = value.substr(0, colon);
      if (colon != std::string::npos) {
        const std::string port = value.substr(colon + 1);
        // Five digits at most keep stoi within an int. 99999 still passes here and is refused by
        // the range check in ReadSettings.
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
            port.size() > 5) {
          *error = file + ":" + std::to_string(number) + ": listen is ADDRESS:PORT";
          return false;
        }
        document["port"] = std::stoi(port);
      }
    } else if (key == "port" || key == "threads" || key == "certificate_validity_days" ||
               key == "scrypt_n" || key == "connection_limit" || key == "connections_per_address" ||
               key.ends_with("_lifetime_s") || key.ends_with("_deadline_s")) {
      // ApplyJson wants numbers for these keys and would refuse a string, so a new numeric setting
      // must match the condition above. Digits only means that -1 is refused, and twelve digits
      // always fit stoll.
      if (value.empty() || value.size() > 12 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        *error = file + ":" + std::to_string(number) + ": " + key + " is a number";
        return false;
      }
      document[key] = std::stoll(value);
    } else {
      // Unknown keys are stored as well; ApplyJson refuses them by name.
      document[key] = value;
    }
  }
  return ApplyJson(document, file, settings, error);
}

}  // namespace

// The match is exact, so "Allow" gives null. The file and the flag both come through here, and
// each caller words its own error.
std::optional<service::MachinePolicy> ParseMachinePolicy(const std::string& text) {
  if (text == "allow") return service::MachinePolicy::kAllow;
  if (text == "flag") return service::MachinePolicy::kFlag;
  if (text == "refuse") return service::MachinePolicy::kRefuse;
  return std::nullopt;
}

// Nothing ties this text to the parsing below, so a flag added to ReadSettings has to be added
// here by hand.
const char kUsage[] =
    "usage: ardo-service --settings FILE.json | --config FILE [flags]   serve\n"
    "       ardo-service --init DIR [--ca-certificate FILE --ca-key FILE] [--rsa-key-dir DIR]\n"
    "                               [--demo-user NAME] [--scrypt-n N]      make a local set-up\n"
    "       ardo-service (--settings FILE | --config FILE) --revoke SERIAL  revoke a certificate\n"
    "       ardo-service users add|passwd NAME (--settings FILE | --config FILE)\n"
    "                    [--digest-form none|1|2|3] [--password-file FILE | --password-stdin]\n"
    "       ardo-service users remove NAME | list (--settings FILE | --config FILE)\n"
    "       ardo-service --version | --help\n"
    "flags over the settings: --listen ADDRESS --port N --store FILE --create-store\n"
    "  --database CONNINFO --ca-certificate FILE --ca-key FILE --rsa-keys DIR_OR_FILE\n"
    "  --at-rest-key FILE --pages DIR --machine-policy allow|flag|refuse\n"
    "  --connection-limit N --connections-per-address N --header-deadline-s N --body-deadline-s N\n"
    "settings, operations and what to keep secret: docs/ardo-service.md\n";

std::optional<Settings> ReadSettings(const std::vector<std::string>& arguments,
                                     std::string* error) {
  Settings settings;
  // The file first, wherever its flag stands, so that flags override it.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    // Files are applied in the order given, so a later one overrides an earlier one where both
    // name a setting.
    if (arguments[i] == "--settings" && !ApplyFile(arguments[i + 1], &settings, error)) {
      return std::nullopt;
    }
    if (arguments[i] == "--config" && !ApplyConfigFile(arguments[i + 1], &settings, error)) {
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Handled before a value is looked for, since this flag has none and would otherwise swallow
    // the next argument.
    if (flag == "--create-store") {
      settings.create_store = true;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      *error = "unknown flag or missing value: " + flag;
      return std::nullopt;
    }
    // Stepping over the value here leaves the loop's own increment to reach the next flag.
    const std::string& value = arguments[++i];
    // stoi throws when the text does not start with a number and when the number does not fit an
    // int; both are reported as "not a number".
    try {
      // The first pass has applied the file already; only its name had to be stepped over.
      if (flag == "--settings" || flag == "--config") continue;
      // Paths given as flags are kept as typed, so relative ones count from the working directory
      // and not from the settings file's folder.
      if (flag == "--listen")
        settings.listen_address = value;
      else if (flag == "--port")
        settings.port = std::stoi(value);
      else if (flag == "--store")
        settings.store_path = value;
      else if (flag == "--database")
        settings.database = value;
      else if (flag == "--ca-certificate")
        settings.ca_certificate_file = value;
      else if (flag == "--ca-key")
        settings.ca_key_file = value;
      else if (flag == "--rsa-keys")
        settings.rsa_keys = value;
      else if (flag == "--at-rest-key")
        settings.at_rest_key_file = value;
      else if (flag == "--pages")
        settings.pages_directory = value;
      else if (flag == "--connection-limit")
        settings.connection_limit = std::stoi(value);
      else if (flag == "--connections-per-address")
        settings.connections_per_address = std::stoi(value);
      else if (flag == "--header-deadline-s")
        settings.header_deadline_s = std::stoi(value);
      else if (flag == "--body-deadline-s")
        settings.body_deadline_s = std::stoi(value);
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
  // The checks run on the merged values, so file and flags meet the same limits, and a port of
  // 70000 in the file does no harm when --port 80 overrides it.
  if (settings.port < 0 || settings.port > 65535) {
    *error = "the port is 0 to 65535";
    return std::nullopt;
  }
  if (settings.threads < 1 || settings.threads > 256) {
    *error = "threads is 1 to 256";
    return std::nullopt;
  }
  if (settings.connection_limit < 1 || settings.connection_limit > 65536 ||
      settings.connections_per_address < 0 || settings.connections_per_address > 65536) {
    *error = "connection_limit is 1 to 65536, connections_per_address 0 to 65536";
    return std::nullopt;
  }
  if (settings.header_deadline_s < 1 || settings.header_deadline_s > 3600 ||
      settings.body_deadline_s < 1 || settings.body_deadline_s > 3600) {
    *error = "header_deadline_s and body_deadline_s are 1 to 3600";
    return std::nullopt;
  }
  // A cost of 1000, for example, lies between the powers 512 and 1024 and is refused.
  if (!service::IsUsableScryptCost(settings.login.scrypt_cost)) {
    *error = "scrypt_n is a power of two from 2 to 1048576";
    return std::nullopt;
  }
  if (settings.login.salt_lifetime_s < 1 || settings.login.session_lifetime_s < 1 ||
      settings.enrolment_code_lifetime_s < 1 || settings.challenge_lifetime_s < 1 ||
      settings.certificate_validity_days < 1) {
    *error = "lifetimes are at least 1";
    return std::nullopt;
  }
  // The first entry spells out std::pair so that the list's type can be deduced from it. The names
  // are those of the JSON file, whichever way a setting was given, and the first gap in this order
  // is the one reported.
  for (const auto& [name, value] : {std::pair{"store", &settings.store_path},
                                    {"ca_certificate", &settings.ca_certificate_file},
                                    {"ca_key", &settings.ca_key_file},
                                    {"rsa_keys", &settings.rsa_keys},
                                    {"at_rest_key", &settings.at_rest_key_file}}) {
    // An empty store path is accepted when a database is set. The pointers are compared to tell
    // the store's entry from the others.
    if (value->empty() && !(value == &settings.store_path && !settings.database.empty())) {
      *error = std::string("missing setting ") + name;
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace ardo::service_program
