// An unauthenticated salt flood at ardo-service on its SQLite store: 16
// client threads (keep-alive) for 30 s. Three phases in one run, each on a
// fresh service: /api/health (the HTTP layer alone, for comparison), salts
// issued only, and salts issued and each sent with a wrong digest login
// (refused and spent, or held back by the login throttle).
// The store and its write-ahead log are measured every 100 ms; the largest
// total seen is the figure. Exit status 1 when it reaches 64 MiB or an
// answer is wrong.
//   salt_flood [--seconds 30] [--threads 16]
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/service_start.h"

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";
constexpr std::uintmax_t kLimit = 64u << 20;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "salt_flood: %s\n", why.c_str());
  std::exit(1);
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(path, ignored);
  return size == static_cast<std::uintmax_t>(-1) ? 0 : size;
}

enum class Phase { kHealth, kIssue, kIssueAndSpend };

struct Figures {
  long requests = 0;
  long wrong = 0;
  long lost = 0;
  std::uintmax_t largest_store = 0;
  std::uintmax_t largest_log = 0;
};

Figures Flood(const std::string& program, Phase phase, int seconds, int threads) {
  char pattern[] = "/tmp/ardo-salt-flood-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
  const std::string work = pattern;
  const std::string folder = work + "/service";
  const std::string init = "'" + program + "' --init '" + folder + "' --ca-certificate '" +
                           kFixtures + "/development-root/root_ca.pem' --ca-key '" + kFixtures +
                           "/development-root/root_ca_key.pem' --rsa-key-dir '" + kFixtures +
                           "/development-keys' --scrypt-n 1024 2>/dev/null";
  if (std::system(init.c_str()) != 0) Die("ardo-service --init failed");
  // A request thread for every keep-alive client.
  const std::string settings_file = folder + "/ardo-service.json";
  json settings = json::parse(std::ifstream(settings_file));
  settings["threads"] = threads;
  std::ofstream(settings_file) << settings.dump(2);
  ardo::testing::StartedService service;
  try {
    service = ardo::testing::StartService({program, "--settings", settings_file, "--port", "0"},
                                          work + "/service.log", /*end_with_parent=*/true);
  } catch (const std::exception& error) {
    Die(error.what());
  }

  Figures figures;
  std::atomic<long> requests{0};
  std::atomic<long> wrong{0};
  std::atomic<long> lost{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, port = service.port] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      // False, and the answer on standard error, unless it is one of `good`.
      // A request the connection lost (the HTTP layer's keep-alive limits)
      // is counted apart from wrong answers.
      auto answered = [&wrong, &lost](const httplib::Result& result,
                                      std::initializer_list<int> good) {
        if (!result) {
          ++lost;
          return false;
        }
        for (const int status : good) {
          if (result->status == status) return true;
        }
        ++wrong;
        const std::string what = std::to_string(result->status) + " " + result->body;
        std::fprintf(stderr, "salt_flood: answered %s\n", what.c_str());
        return false;
      };
      while (!stopping) {
        ++requests;
        if (phase == Phase::kHealth) {
          answered(client.Get("/api/health"), {200});
          continue;
        }
        const auto salt = client.Post("/api/salt", "{}", "application/json");
        if (!answered(salt, {200}) || phase != Phase::kIssueAndSpend) continue;
        const json login = {{"user", "nobody"},
                            {"salt", json::parse(salt->body).value("salt", "")},
                            {"form", 2},
                            {"digest", std::string(40, '0')}};
        ++requests;
        // Refused, or held back by the login throttle (which spends nothing).
        answered(client.Post("/api/login/digest", login.dump(), "application/json"), {403, 429});
      }
    });
  }
  const std::string store = folder + "/service.db";
  const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
  while (SteadyClock::now() < end) {
    const std::uintmax_t log = SizeOf(store + "-wal");
    figures.largest_log = std::max(figures.largest_log, log);
    figures.largest_store =
        std::max(figures.largest_store, SizeOf(store) + log + SizeOf(store + "-shm"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stopping = true;
  for (auto& client : clients) client.join();
  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);
  std::filesystem::remove_all(work);
  figures.requests = requests;
  figures.wrong = wrong;
  figures.lost = lost;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  int threads = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (flag == "--threads") {
      threads = std::atoi(argv[i + 1]);
    } else {
      Die("usage: salt_flood [--seconds 30] [--threads 16]");
    }
  }
  const std::string program = std::string(ARDO_BINARY_DIR) + "/bin/ardo-service";
  bool within = true;
  const std::pair<Phase, const char*> phases[] = {
      {Phase::kHealth, "health (no store)"},
      {Phase::kIssue, "salts issued"},
      {Phase::kIssueAndSpend, "salts issued and spent"}};
  for (const auto& [phase, name] : phases) {
    const Figures figures = Flood(program, phase, seconds, threads);
    const bool fits = figures.largest_store < kLimit && figures.wrong == 0;
    within = within && fits;
    std::printf(
        "%-24s %8.0f requests/s  store and log at most %6.2f MiB (log alone %6.2f MiB)  "
        "wrong answers %ld, lost %ld%s\n",
        name, static_cast<double>(figures.requests) / seconds,
        static_cast<double>(figures.largest_store) / (1 << 20),
        static_cast<double>(figures.largest_log) / (1 << 20), figures.wrong, figures.lost,
        fits ? "" : "  OVER");
    std::fflush(stdout);
  }
  return within ? 0 : 1;
}
