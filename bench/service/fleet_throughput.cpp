// Requests per second of ardo-service on SQLite (one instance) and on one
// PostgreSQL database (one and three instances), in the same run, with the
// CPU each side used: the service processes and the database's.
//   ardo_fleet_throughput [--seconds S] [--clients-per-instance C] [--durable 1|0]
// --durable 0 runs the database without disk syncs (as the tests do; never
// for a site) to show what the syncs cost.
// Each client, on a keep-alive connection to one instance, loops over a
// salt, a digest login with it and a confirmation (challenge, then verify of
// its signature): five requests, of which three spend or add single-use
// items. Any answer other than the expected one counts as an error (exit 1).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/postgres/postgres_server.h"
#include "tests/postgres/service_fleet.h"

namespace {

using ardo::testing::ClientKey;
using ardo::testing::ServiceClient;
using ardo::testing::ServiceFleet;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// CPU seconds (user and system) a process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The database's CPU: its main process and every session (its children).
double DatabaseCpuSeconds(pid_t server) {
  double total = CpuSeconds(server);
  std::ifstream children("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) +
                         "/children");
  pid_t child = 0;
  while (children >> child) total += CpuSeconds(child);
  return total;
}

struct Figures {
  double requests_per_second = 0;
  double service_cores = 0;
  double database_cores = 0;
  int errors = 0;
};

Figures Measure(ServiceFleet& fleet, int clients_per_instance, int seconds, pid_t database) {
  // Every client logs in and enrols once before the clock starts.
  std::atomic<long> requests{0};
  std::atomic<int> errors{0};
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  const int clients = fleet.size() * clients_per_instance;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ServiceClient client(fleet.port(c % fleet.size()), true);
      const ClientKey key;
      auto login = [&] {
        const std::string salt = client.Post("/api/salt", json::object()).json.value("salt", "");
        return client.Post("/api/login/digest",
                           {{"user", "demo"},
                            {"salt", salt},
                            {"form", 2},
                            {"digest", ardo::testing::DigestForm2(salt, fleet.password())}});
      };
      const std::string session = login().json.value("session", "");
      const std::string code =
          client.Post("/api/enrolment/code", {{"session", session}}).json.value("code", "");
      const auto enrolled =
          client.Post("/api/enrolment/request", {{"request", key.Request("demo", code)}});
      if (enrolled.status != 200) {
        ++errors;
        ++ready;
        return;
      }
      const std::uint64_t serial = std::stoull(enrolled.json["serial"].get<std::string>());
      ++ready;
      while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!stop) {
        if (login().status != 200) ++errors;
        const auto challenge = client.Post("/api/confirmation/challenge",
                                           {{"session", session}, {"payment", "EUR 1"}});
        const auto verified =
            client.Post("/api/confirmation/verify",
                        {{"nonce", challenge.json.value("nonce", "")},
                         {"signature", key.Sign(serial, challenge.json.value("message", ""))}});
        if (challenge.status != 200 || verified.status != 200) ++errors;
        requests += 5;
      }
    });
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto service_cpu = [&] {
    double total = 0;
    for (int i = 0; i < fleet.size(); ++i) total += CpuSeconds(fleet.pid(i));
    return total;
  };
  const double service_before = service_cpu();
  const double database_before = database > 0 ? DatabaseCpuSeconds(database) : 0;
  const long requests_before = requests;
  const auto start = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long counted = requests - requests_before;
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  Figures figures;
  figures.service_cores = (service_cpu() - service_before) / elapsed;
  figures.database_cores =
      database > 0 ? (DatabaseCpuSeconds(database) - database_before) / elapsed : 0;
  stop = true;
  for (auto& thread : threads) thread.join();
  figures.requests_per_second = static_cast<double>(counted) / elapsed;
  figures.errors = errors;
  return figures;
}

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

void Report(const char* what, const Figures& figures) {
  std::printf("%-34s %8.0f requests/s   services %5.2f cores   database %5.2f cores   errors %d\n",
              what, figures.requests_per_second, figures.service_cores, figures.database_cores,
              figures.errors);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int seconds = Option(argc, argv, "--seconds", 4);
  const int clients = Option(argc, argv, "--clients-per-instance", 8);
  int errors = 0;
  {
    ServiceFleet embedded(1, "");
    const Figures figures = Measure(embedded, clients, seconds, -1);
    Report("SQLite, 1 instance", figures);
    errors += figures.errors;
  }
  ardo::testing::PostgresServer server(Option(argc, argv, "--durable", 1) != 0);
  for (const int instances : {1, 3}) {
    const std::string database = server.CreateDatabase("bench_" + std::to_string(instances));
    ServiceFleet fleet(instances, database);
    const Figures figures = Measure(fleet, clients, seconds, server.ServerPid());
    Report(instances == 1 ? "PostgreSQL, 1 instance" : "PostgreSQL, 3 instances, one database",
           figures);
    errors += figures.errors;
  }
  return errors == 0 ? 0 : 1;
}
