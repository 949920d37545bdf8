// Several ardo-service processes made from one --init folder (the
// development keys and root, cheap scrypt), each on a free loopback port,
// on one PostgreSQL database or on the folder's SQLite file; and the
// client's side of each operation, as the plug-ins would make it.
#pragma once

#include <sys/types.h>

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/openssl_handles.h"

namespace ardo::testing {

class ServiceFleet {
 public:
  // `database` empty: every instance on the folder's SQLite store. Otherwise
  // the demo user is copied into that database first. `threads`: request
  // threads of each instance (each keep-alive client holds one). Throws
  // std::runtime_error when an instance does not start.
  ServiceFleet(int instances, const std::string& database, int threads = 8);
  ~ServiceFleet();  // stops every instance; their exit statuses in Stop()
  ServiceFleet(const ServiceFleet&) = delete;
  ServiceFleet& operator=(const ServiceFleet&) = delete;

  int size() const { return static_cast<int>(ports_.size()); }
  int port(int instance) const { return ports_[static_cast<std::size_t>(instance)]; }
  pid_t pid(int instance) const { return pids_[static_cast<std::size_t>(instance)]; }
  const std::string& password() const { return password_; }
  // Stops every instance (SIGTERM); true when each ended with status 0.
  bool Stop();
  std::string LogText(int instance) const;
  // Runs ardo-service `arguments` with the instances' settings and database,
  // as an operator would next to them; the exit status.
  int RunProgram(std::vector<std::string> arguments);
  // A file of the instances' folder, for what a command reads.
  std::string FolderFile(const std::string& name) const { return work_ + "/service/" + name; }

 private:
  std::string work_;
  std::string settings_file_;
  std::string database_;
  std::vector<pid_t> pids_;
  std::vector<int> ports_;
  std::string password_;
};

// One request's answer; status 0 when the connection failed.
struct Reply {
  int status = 0;
  nlohmann::json json;  // or, for status 0, {"error": why}
};

// A client of one instance. With `keep_alive` off, each request has a
// connection of its own, so that a client idle at one instance holds none
// of that instance's request threads.
class ServiceClient {
 public:
  explicit ServiceClient(int port, bool keep_alive = false);
  Reply Post(const std::string& path, const nlohmann::json& body);
  Reply Get(const std::string& path);

 private:
  std::unique_ptr<httplib::Client> client_;
};

// GetSha1Value2's digest (SHA-1 of the salt's bytes and the password's MD5).
std::string DigestForm2(const std::string& salt_hex, const std::string& password);

// A key pair and the certification requests the certificate plug-in would
// make with it for `user` and an enrolment code.
class ClientKey {
 public:
  ClientKey();
  std::string Request(const std::string& user, const std::string& code) const;
  // CertSign's text over a challenge's message for the certificate `serial`.
  std::string Sign(std::uint64_t serial, const std::string& message_base64) const;

 private:
  service::PrivateKeyHandle key_;
};

}  // namespace ardo::testing
