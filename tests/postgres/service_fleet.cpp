/*
 * Starts real service processes for tests and plays the client's part against them. The fleet's
 * constructor prepares one temporary folder, and the instances, later commands and logs all depend
 * on it, so it goes only after the processes have ended. A test takes a port from the fleet, sends
 * JSON through a client, and gets back a status with parsed JSON. The digest and key helpers
 * compute what the service expects in those requests: a login digest from a salt, a certification
 * request from a code, and a signature from a challenge.
 */
#include "tests/postgres/service_fleet.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "service/bytes.h"
#include "service/postgres/postgres_store.h"
#include "service/sqlite_store.h"
#include "tests/postgres/child_process.h"
#include "tests/service/service_start.h"

namespace ardo::testing {
namespace {

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";
const std::string kProgram = std::string(ARDO_BINARY_DIR) + "/bin/ardo-service";

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// The steps build on each other: --init makes the folder, the settings are then edited, the demo
// user is copied, and only then do instances start, so each one reads finished settings and finds
// its user.
ServiceFleet::ServiceFleet(int instances, const std::string& database, int threads)
    : database_(database) {
  char pattern[] = "/tmp/ardo-service-fleet-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  work_ = pattern;
  const std::string folder = work_ + "/service";
  // The output goes to init.log, which the exception quotes, because the folder's path is not
  // otherwise reported.
  if (RunCommand({kProgram, "--init", folder, "--ca-certificate",
                  kFixtures + "/development-root/root_ca.pem", "--ca-key",
                  kFixtures + "/development-root/root_ca_key.pem", "--rsa-key-dir",
                  kFixtures + "/development-keys", "--scrypt-n", "1024"},
                 work_ + "/init.log") != 0) {
    throw std::runtime_error("ardo-service --init failed: " + ReadAll(work_ + "/init.log"));
  }
  settings_file_ = folder + "/ardo-service.json";
  const std::string& settings_file = settings_file_;
  nlohmann::json settings = nlohmann::json::parse(ReadAll(settings_file));
  // Only the thread count changes; the rest of what --init wrote is kept and written back to the
  // same file.
  settings["threads"] = threads;
  std::ofstream(settings_file) << settings.dump(2);
  // The file's trailing newlines are not part of the password and would change its digest.
  password_ = ReadAll(folder + "/demo-password");
  while (!password_.empty() && password_.back() == '\n') password_.pop_back();
  if (!database.empty()) {
    // The demo user as --init wrote it, copied into the shared database.
    const auto user = service::SqliteStore::Open(folder + "/service.db")->FindUser("demo");
    if (!user) throw std::runtime_error("no demo user after --init");
    // PutUser runs once, before any instance starts, so all of them share this one user record.
    service::PostgresStore::Open(database, 1)->PutUser(*user);
  }
  for (int i = 0; i < instances; ++i) {
    // Port 0 lets the system choose a free port, so instances do not collide; the port really in
    // use comes back in `started`.
    std::vector<std::string> arguments = {kProgram, "--settings", settings_file, "--port", "0"};
    if (!database.empty()) arguments.insert(arguments.end(), {"--database", database});
    // No instance outlives a test that dies.
    const StartedService started =
        StartService(std::move(arguments), work_ + "/service-" + std::to_string(i) + ".log",
                     /*end_with_parent=*/true);
    // pids_ and ports_ grow together, so one index names the same instance in both, and in its log
    // file's name.
    pids_.push_back(started.pid);
    ports_.push_back(started.port);
  }
}

// The caller's arguments come first, right after the program, so a subcommand such as "users add"
// stays in front of the --settings and --database flags appended here.
int ServiceFleet::RunProgram(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kProgram);
  arguments.insert(arguments.end(), {"--settings", settings_file_});
  if (!database_.empty()) arguments.insert(arguments.end(), {"--database", database_});
  return RunCommand(std::move(arguments), work_ + "/commands.log");
}

// Ends the instances one after another, waiting for each. A stopped entry becomes -1, so a later
// call skips it and never signals a process id the system may have given to another process; such
// a call returns true, whatever the first one returned.
bool ServiceFleet::Stop() {
  bool clean = true;
  for (pid_t& pid : pids_) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // waitpid has already run here, so every child is reaped even after an earlier one ended
    // badly. Death by a signal counts as not clean, as does a nonzero exit status.
    clean = clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid = -1;
  }
  return clean;
}

// The processes must end before their folder is removed, since they may still be writing there.
// The error code keeps remove_all from throwing out of a destructor.
ServiceFleet::~ServiceFleet() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

std::string ServiceFleet::LogText(int instance) const {
  return ReadAll(work_ + "/service-" + std::to_string(instance) + ".log");
}

// Nagle's delay is turned off so that small requests go out at once. A read that stalls for 30
// seconds fails and shows up as a reply with status 0.
ServiceClient::ServiceClient(int port, bool keep_alive)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  client_->set_keep_alive(keep_alive);
  client_->set_tcp_nodelay(true);
  client_->set_read_timeout(30, 0);
}

namespace {
// A body that is not JSON does not throw: parsing yields a discarded value, and the status is
// kept.
Reply ReplyOf(const httplib::Result& result) {
  Reply reply;
  if (!result) {
    reply.json = {{"error", httplib::to_string(result.error())}};
    return reply;
  }
  reply.status = result->status;
  reply.json = nlohmann::json::parse(result->body, nullptr, false);
  return reply;
}
}  // namespace

Reply ServiceClient::Post(const std::string& path, const nlohmann::json& body) {
  return ReplyOf(client_->Post(path.c_str(), body.dump(), "application/json"));
}

Reply ServiceClient::Get(const std::string& path) { return ReplyOf(client_->Get(path.c_str())); }

// The hash input is raw bytes, not hex text: the decoded salt followed by the 16 bytes of the
// password's MD5. A salt that is not valid hex counts as empty, so the digest then covers the MD5
// alone.
std::string DigestForm2(const std::string& salt_hex, const std::string& password) {
  service::Bytes message = service::FromHex(salt_hex).value_or(service::Bytes{});
  unsigned char md5[16];
  unsigned int md5_length = 0;
  EVP_Digest(password.data(), password.size(), md5, &md5_length, EVP_md5(), nullptr);
  message.insert(message.end(), md5, md5 + sizeof md5);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(message.data(), message.size(), digest);
  return service::ToHex(digest, sizeof digest);
}

// The 1024-bit size matters to Sign(), which reserves exactly 128 bytes for a signature.
ClientKey::ClientKey() : key_(EVP_RSA_gen(1024)) {
  if (!key_) throw std::runtime_error("RSA key generation failed");
}

// Puts the user in the subject's CN and the code in the challengePassword attribute. Signing comes
// last because the signature covers the subject, the attribute and the public key.
std::string ClientKey::Request(const std::string& user, const std::string& code) const {
  service::RequestHandle request(X509_REQ_new());
  X509_NAME* name = X509_REQ_get_subject_name(request.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(user.c_str()), -1, -1, 0);
  X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                            reinterpret_cast<const unsigned char*>(code.data()),
                            static_cast<int>(code.size()));
  X509_REQ_set_pubkey(request.get(), key_.get());
  X509_REQ_sign(request.get(), key_.get(), EVP_sha1());
  service::BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), request.get());
  return service::MemoryBioText(bio.get());
}

// The result is the Base64 of 136 bytes: the serial in 8 bytes, highest first, then the 128-byte
// RSA signature. Serial 258 gives six zero bytes, then 1 and 2. The signature covers the decoded
// message only, not the serial.
std::string ClientKey::Sign(std::uint64_t serial, const std::string& message_base64) const {
  const service::Bytes message = service::FromBase64(message_base64).value_or(service::Bytes{});
  service::Bytes signed_bytes(8 + 128);
  for (int i = 0; i < 8; ++i) {
    signed_bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(serial >> (56 - 8 * i));
  }
  service::DigestContextHandle context(EVP_MD_CTX_new());
  std::size_t length = 128;
  EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key_.get());
  EVP_DigestSign(context.get(), signed_bytes.data() + 8, &length, message.data(), message.size());
  return service::ToBase64(signed_bytes);
}

}  // namespace ardo::testing
