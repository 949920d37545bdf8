// The honest user's envelope login while one address floods the service with
// wrong guesses. Starts its own ardo-service on the default settings (scrypt
// N = 2^14, 8 request threads; a fresh --init folder with the development
// keys), then measures the demo user's login from 127.0.0.1, one after the
// other:
//   idle;
//   while `--attackers` connections from 127.0.0.2 send envelope logins with
//   wrong passwords (each with a fresh salt) as fast as they are answered.
// Prints p50 and p99 of each, the ratio of the p50s (the goal: under 2), and
// how the flood was answered.
//   guessing_flood [--logins N] [--attackers A] [--program PATH]
// (--program: another build of ardo-service, for a figure of that build.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "service/bytes.h"
#include "service/openssl_handles.h"
#include "service/rsa_key_ring.h"
#include "service/test_envelopes.h"
#include "tests/service/service_start.h"

namespace {

using ardo::service::Bytes;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";

// What this run made: the service and its folder, ended and removed on
// every way out.
pid_t service_pid = -1;
std::string work_folder;

void CleanUp() {
  if (service_pid > 0) {
    kill(service_pid, SIGTERM);
    waitpid(service_pid, nullptr, 0);
    service_pid = -1;
  }
  if (!work_folder.empty()) std::filesystem::remove_all(work_folder);
  work_folder.clear();
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "guessing_flood: %s\n", why.c_str());
  CleanUp();
  std::exit(1);
}

// One keep-alive HTTP connection from a chosen loopback source address.
class Connection {
 public:
  Connection(const char* source, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("bind");
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("connect");
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The status and the body of the answer; status 0 when the connection failed.
  std::pair<int, json> Post(const std::string& path, const json& body) {
    const std::string text = body.dump();
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                                "\r\nContent-Length: " +
                                std::to_string(text.size()) + "\r\n\r\n" + text;
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return {0, {}};
    }
    std::size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) return {0, {}};
    }
    const int status = std::atoi(buffer_.c_str() + 9);
    std::string headers = buffer_.substr(0, header_end);
    std::transform(headers.begin(), headers.end(), headers.begin(), ::tolower);
    const std::size_t length_at = headers.find("content-length:");
    const std::size_t length = length_at == std::string::npos
                                   ? 0
                                   : std::strtoul(headers.c_str() + length_at + 15, nullptr, 10);
    while (buffer_.size() < header_end + 4 + length) {
      if (!Receive()) return {0, {}};
    }
    const json answer = json::parse(buffer_.substr(header_end + 4, length), nullptr, false);
    buffer_.erase(0, header_end + 4 + length);
    return {status, answer};
  }

 private:
  bool Receive() {
    char chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  int fd_;
  std::string buffer_;
};

int LogIn(Connection& connection, EVP_PKEY* key, const std::string& password) {
  const auto [salt_status, salt] = connection.Post("/api/salt", json::object());
  if (salt_status != 200) return salt_status;
  const std::string salt_hex = salt.value("salt", "");
  return connection
      .Post("/api/login/envelope",
            {{"user", "demo"},
             {"salt", salt_hex},
             {"form", 1},
             {"key_index", 0},
             {"envelope", ardo::service::testing::FormOneEnvelope(key, salt_hex, password)}})
      .first;
}

struct Figures {
  double p50 = 0;
  double p99 = 0;
};

// Each login on a connection of its own, as a browser that comes once.
Figures HonestLogins(int port, EVP_PKEY* key, const std::string& password, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    Connection connection("127.0.0.1", port);
    const int status = LogIn(connection, key, password);
    if (status != 200) Die("the honest login got " + std::to_string(status));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2],
          ms[static_cast<std::size_t>(0.99 * static_cast<double>(ms.size() - 1))]};
}

}  // namespace

int main(int argc, char** argv) {
  int logins = 40;
  int attackers = 64;
  std::string program = std::string(ARDO_BINARY_DIR) + "/bin/ardo-service";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--logins") {
      logins = std::atoi(argv[i + 1]);
    } else if (flag == "--attackers") {
      attackers = std::atoi(argv[i + 1]);
    } else if (flag == "--program") {
      program = argv[i + 1];
    } else {
      Die("unknown flag " + flag);
    }
  }
  char pattern[] = "/tmp/ardo-guessing-flood-XXXXXX";
  if (!mkdtemp(pattern)) Die("mkdtemp");
  const std::string work = pattern;
  work_folder = work;
  const std::string init = "'" + program + "' --init '" + work + "/service' --rsa-key-dir '" +
                           kFixtures + "/development-keys' 2>/dev/null";
  if (std::system(init.c_str()) != 0) Die("ardo-service --init failed");
  ardo::testing::StartedService service;
  try {
    service = ardo::testing::StartService(
        {program, "--settings", work + "/service/ardo-service.json", "--port", "0"},
        work + "/service.log", true);
    service_pid = service.pid;
  } catch (const std::exception& error) {
    Die(error.what());
  }
  std::string password;
  std::getline(std::ifstream(work + "/service/demo-password"), password);
  const auto key =
      ardo::service::ReadPrivateKeyFile(kFixtures + "/development-keys/rsa_private_key_00.pem");

  HonestLogins(service.port, key.get(), password, 3);  // warm up
  const Figures idle = HonestLogins(service.port, key.get(), password, logins);

  std::atomic<bool> stop{false};
  std::mutex answers_mutex;
  std::map<int, long> answers;
  std::vector<std::thread> flood;
  for (int a = 0; a < attackers; ++a) {
    flood.emplace_back([&, a] {
      std::map<int, long> mine;
      auto connection = std::make_unique<Connection>("127.0.0.2", service.port);
      for (long i = 0; !stop; ++i) {
        const int status =
            LogIn(*connection, key.get(), "guess-" + std::to_string(a * 1000000L + i));
        ++mine[status];
        if (status == 0) connection = std::make_unique<Connection>("127.0.0.2", service.port);
      }
      std::lock_guard lock(answers_mutex);
      for (const auto& [status, count] : mine) answers[status] += count;
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto flood_start = Clock::now();
  const Figures flooded = HonestLogins(service.port, key.get(), password, logins);
  const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
  stop = true;
  for (auto& thread : flood) thread.join();

  CleanUp();

  std::printf(
      "honest envelope login, idle:                %2d logins: p50 %7.2f ms, p99 %7.2f ms\n",
      logins, idle.p50, idle.p99);
  std::printf(
      "honest envelope login, %3d guessing conns:  %2d logins: p50 %7.2f ms, p99 %7.2f ms\n",
      attackers, logins, flooded.p50, flooded.p99);
  std::printf("ratio of the p50s (goal < 2): %.2f\n", flooded.p50 / idle.p50);
  std::printf("the flood's answers over %.1f s and more:", flood_seconds);
  for (const auto& [status, count] : answers) std::printf(" %d x%ld", status, count);
  std::printf("\n");
  return 0;
}
