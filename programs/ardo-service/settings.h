// ardo-service's settings: a JSON file, then command-line flags over it.
// Relative paths in the file are taken from the file's own folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/service_types.h"

namespace ardo::service_program {

struct Settings {
  std::string listen_address = "127.0.0.1";
  int port = 8780;  // 0: any free port (printed when listening)
  std::string store_path;
  // Make the SQLite store when there is none (--create-store); otherwise a
  // missing store is an error, so that a typo or an unmounted volume never
  // starts a service on an empty one.
  bool create_store = false;
  // A PostgreSQL connection string; when set, the store is that database
  // and store_path is not used.
  std::string database;
  std::string ca_certificate_file;
  std::string ca_key_file;
  // A folder of rsa_private_key_00.pem ... _19.pem, or one PEM file of the
  // twenty keys in key-index order.
  std::string rsa_keys;
  std::string at_rest_key_file;  // 64 hexadecimal digits
  std::string pages_directory;   // static pages served under "/", if set
  service::LoginSettings login;
  std::int64_t enrolment_code_lifetime_s = 600;
  std::int64_t challenge_lifetime_s = 300;
  int certificate_validity_days = 365;
  int threads = 8;
  // The HTTP server's limits (http_server.h has the rest, which are fixed).
  int connection_limit = 1024;
  int connections_per_address = 64;  // 0: none (behind a proxy)
  int header_deadline_s = 10;
  int body_deadline_s = 10;
};

// Reads the settings file (JSON, named with --settings, or "key = value"
// lines, named with --config) and the flags. An
// error text in `error` when something is wrong; --init and --revoke are
// taken by main before this.
std::optional<Settings> ReadSettings(const std::vector<std::string>& arguments, std::string* error);

std::optional<service::MachinePolicy> ParseMachinePolicy(const std::string& text);

// What --help prints.
extern const char kUsage[];

}  // namespace ardo::service_program
