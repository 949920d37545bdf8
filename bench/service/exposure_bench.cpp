// ardo-service under the attacks of a hostile client, beside nginx serving a
// fixed answer in the same run (the machine's ceiling for a small HTTP
// server). For each server:
//   - the honest client's salt latency (p50, p99) on one keep-alive
//     connection, a request every 2 ms: idle, under 64 slow connections (a
//     header byte every second each, reopened when closed) and under 200 idle
//     ones (connected, silent, reopened when closed);
//   - GET /api/health requests per second on 64 keep-alive connections, and
//     the service's POST /api/salt at the same load beside its own health.
// The attackers connect from 127.0.0.2-9, the honest client from 127.0.0.1.
// Prints each figure, the service's ratios to nginx and its salt/health ratio.
//   ardo_service_exposure_bench [--samples N] [--seconds S] [--nginx-workers N|auto]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/raw_connection.h"
#include "tests/service/service_start.h"

namespace {

using ardo::testing::RawConnection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";

// The run's folder under /tmp, removed at the end, also by Die.
std::string work_folder;

void RemoveWorkFolder() {
  if (!work_folder.empty()) std::system(("rm -rf '" + work_folder + "'").c_str());
  work_folder.clear();
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "exposure_bench: %s\n", why.c_str());
  RemoveWorkFolder();
  std::exit(1);  // the servers end with this process (PR_SET_PDEATHSIG)
}

struct WorkFolder {
  std::string path;
  WorkFolder() {
    char pattern[] = "/tmp/ardo-exposure-bench-XXXXXX";
    if (!mkdtemp(pattern)) Die("mkdtemp");
    path = work_folder = pattern;
  }
  ~WorkFolder() { RemoveWorkFolder(); }
};

// A child process, ended with SIGTERM and reaped at the end.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Die("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

void StartService(const WorkFolder& work, Child& child, int& port) {
  const std::string program = std::string(ARDO_BINARY_DIR) + "/bin/ardo-service";
  const std::string init = "'" + program + "' --init '" + work.path +
                           "/service' --ca-certificate '" + kFixtures +
                           "/development-root/root_ca.pem' --ca-key '" + kFixtures +
                           "/development-root/root_ca_key.pem' --rsa-key-dir '" + kFixtures +
                           "/development-keys' --scrypt-n 1024 2>/dev/null";
  if (std::system(init.c_str()) != 0) Die("ardo-service --init failed");
  try {
    const auto started = ardo::testing::StartService(
        {program, "--settings", work.path + "/service/ardo-service.json", "--port", "0"},
        "/dev/null", true);
    child.pid = started.pid;
    port = started.port;
  } catch (const std::exception& error) {
    Die(error.what());
  }
}

void StartNginx(const WorkFolder& work, const std::string& workers, Child& child, int& port) {
  port = FreePort();
  const std::string folder = work.path + "/nginx";
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes " << workers << ";\n"
      << "daemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder << "/error.log;\n"
      << "events { worker_connections 4096; }\n"
      << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
      << "  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
      << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
      << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port << " backlog=1024;\n"
      << "    default_type application/json;\n"
      << "    location = /api/health { return 200 '{\"ok\":true}'; }\n"
      << "    location = /api/salt { return 200 '{\"expires_in_s\":120,\"salt\":\"10"
      << std::string(62, 'A') << "\"}'; }\n  }\n}\n";
  child.pid = fork();
  if (child.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string config = folder + "/nginx.conf";
    execl("/usr/sbin/nginx", "nginx", "-p", folder.c_str(), "-e", (folder + "/error.log").c_str(),
          "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    RawConnection probe(port);
    if (probe.open()) return;
    std::this_thread::sleep_for(10ms);
  }
  Die("nginx did not start (is nginx-light installed?)");
}

const std::string kSalt = "POST /api/salt HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\n\r\n{}";
const std::string kHealth = "GET /api/health HTTP/1.1\r\nHost: b\r\n\r\n";

std::string Attacker(int n) { return "127.0.0." + std::to_string(2 + n % 8); }

// Connections held open against a server, reopened when it closes them;
// with `trickle`, each sends the start of a header and then a byte a second.
class Attack {
 public:
  Attack(int port, int connections, bool trickle) : port_(port), trickle_(trickle) {
    for (int i = 0; i < connections; ++i) connections_.push_back(Open(i));
    thread_ = std::thread([this] { Run(); });
  }
  ~Attack() {
    stopping_ = true;
    thread_.join();
  }
  int reopened() const { return reopened_; }

 private:
  std::unique_ptr<RawConnection> Open(int n) {
    auto connection = std::make_unique<RawConnection>(port_, Attacker(n));
    if (trickle_) connection->Send("POST /api/salt HTTP/1.1\r\nHost: b\r\nX-Slow: ");
    return connection;
  }
  void Run() {
    auto next_byte = Clock::now() + 1s;
    while (!stopping_) {
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        bool closed = false;
        connections_[i]->ReadUntilClosed(0ms, &closed);
        if (closed || !connections_[i]->open()) {
          connections_[i] = Open(static_cast<int>(i));
          ++reopened_;
        }
      }
      if (trickle_ && Clock::now() >= next_byte) {
        for (auto& connection : connections_) connection->Send("a");
        next_byte += 1s;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  const int port_;
  const bool trickle_;
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

struct Latency {
  double p50_ms = 0;
  double p99_ms = 0;
  int failed = 0;
};

// The honest client: one keep-alive connection, a salt every 2 ms.
Latency HonestSalts(int port, int samples) {
  std::vector<double> waits;
  Latency latency;
  auto connection = std::make_unique<RawConnection>(port);
  auto next = Clock::now();
  for (int i = 0; i < samples; ++i) {
    std::this_thread::sleep_until(next);
    next += 2ms;
    const auto start = Clock::now();
    std::string answer;
    if (connection->Send(kSalt)) answer = connection->ReadAnswer(10s);
    if (ardo::testing::StatusOf(answer) != 200) {
      ++latency.failed;
      connection = std::make_unique<RawConnection>(port);
      continue;
    }
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (waits.empty()) return latency;
  std::sort(waits.begin(), waits.end());
  latency.p50_ms = waits[waits.size() / 2];
  latency.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  return latency;
}

struct Rate {
  double per_second = 0;
  long closed = 0;  // keep-alive connections the server closed
};

// Requests per second of `request` over `connections` keep-alive
// connections, each sending its next request once the last is answered.
Rate Throughput(int port, const std::string& request, int connections, double seconds) {
  constexpr int kThreads = 4;
  std::atomic<long> answered{0};
  std::atomic<long> closed{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int epoll = epoll_create1(EPOLL_CLOEXEC);
      struct Connection {
        int fd;
        std::string pending;
      };
      std::vector<Connection> mine;
      // Connects mine[i] anew and sends its first request.
      auto open = [&](std::size_t i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          Die("connect");
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        mine[i] = {fd, ""};
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      };
      for (int i = t; i < connections; i += kThreads) mine.emplace_back();
      for (std::size_t i = 0; i < mine.size(); ++i) open(i);
      long mine_closed = 0;
      long mine_answered = 0;
      char buffer[65536];
      epoll_event events[64];
      while (Clock::now() < end) {
        const int ready = epoll_wait(epoll, events, 64, 100);
        for (int e = 0; e < ready; ++e) {
          Connection& connection = mine[events[e].data.u64];
          const ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
          if (got <= 0) {  // counted, and the request sent again on a new connection
            close(connection.fd);
            ++mine_closed;
            open(events[e].data.u64);
            continue;
          }
          connection.pending.append(buffer, static_cast<std::size_t>(got));
          for (;;) {
            const std::size_t header_end = connection.pending.find("\r\n\r\n");
            if (header_end == std::string::npos) break;
            const std::size_t field = connection.pending.find("Content-Length: ");
            const std::size_t length =
                field < header_end ? std::stoul(connection.pending.substr(field + 16)) : 0;
            if (connection.pending.size() < header_end + 4 + length) break;
            connection.pending.erase(0, header_end + 4 + length);
            ++mine_answered;
            send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL);
          }
        }
      }
      for (const Connection& connection : mine) close(connection.fd);
      close(epoll);
      answered += mine_answered;
      closed += mine_closed;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return {static_cast<double>(answered.load()) / seconds, closed.load()};
}

struct Figures {
  Latency idle, slow, idle_connections;
  double health_per_second = 0;
};

Figures Measure(const char* name, int port, int samples) {
  Figures figures;
  figures.idle = HonestSalts(port, samples);
  {
    Attack slow(port, 64, true);
    figures.slow = HonestSalts(port, samples);
  }
  {
    Attack idle(port, 200, false);
    figures.idle_connections = HonestSalts(port, samples);
  }
  auto row = [name](const char* what, const Latency& latency) {
    std::printf("%-13s salt %-28s p50 %7.3f ms  p99 %7.3f ms  failed %d\n", name, what,
                latency.p50_ms, latency.p99_ms, latency.failed);
  };
  row("idle", figures.idle);
  row("64 slow connections", figures.slow);
  row("200 idle connections", figures.idle_connections);
  std::fflush(stdout);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 2000;
  double seconds = 5;
  std::string nginx_workers = "4";  // as many as ardo-service has event loops
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--samples") {
      samples = std::atoi(argv[i + 1]);
    } else if (flag == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (flag == "--nginx-workers") {
      nginx_workers = argv[i + 1];
    } else {
      Die("usage: ardo_service_exposure_bench [--samples N] [--seconds S] [--nginx-workers N]");
    }
  }
  signal(SIGPIPE, SIG_IGN);
  WorkFolder work;
  Child service, nginx;
  int service_port = 0, nginx_port = 0;
  StartService(work, service, service_port);
  StartNginx(work, nginx_workers, nginx, nginx_port);
  Figures ours = Measure("ardo-service", service_port, samples);
  Figures peer = Measure("nginx", nginx_port, samples);
  // Rates in turns, so that both servers see the same load of the machine.
  constexpr int kTurns = 5;
  std::vector<double> our_rates, peer_rates, salt_rates;
  long closed = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (const auto& [rates, port, request] : {std::tuple{&our_rates, service_port, &kHealth},
                                               {&salt_rates, service_port, &kSalt},
                                               {&peer_rates, nginx_port, &kHealth}}) {
      const Rate rate = Throughput(port, *request, 64, seconds / kTurns);
      rates->push_back(rate.per_second);
      closed += rate.closed;
    }
  }
  auto median = [](std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  };
  ours.health_per_second = median(our_rates);
  peer.health_per_second = median(peer_rates);
  for (const auto& [name, rates] :
       {std::pair{"ardo-service", &our_rates}, {"nginx", &peer_rates}}) {
    std::printf(
        "%-13s GET /api/health, 64 connections: median %.0f/s (%.0f to %.0f over %d turns)\n", name,
        median(*rates), *std::min_element(rates->begin(), rates->end()),
        *std::max_element(rates->begin(), rates->end()), kTurns);
  }
  std::printf(
      "ardo-service  POST /api/salt, 64 connections: median %.0f/s (%.0f to %.0f over %d turns)\n",
      median(salt_rates), *std::min_element(salt_rates.begin(), salt_rates.end()),
      *std::max_element(salt_rates.begin(), salt_rates.end()), kTurns);
  std::printf(
      "ratio ardo-service / nginx: salt p99 idle %.2fx, under 64 slow %.2fx, under 200 "
      "idle %.2fx; health rate %.2fx (target >= 0.5x)\n",
      ours.idle.p99_ms / peer.idle.p99_ms, ours.slow.p99_ms / peer.slow.p99_ms,
      ours.idle_connections.p99_ms / peer.idle_connections.p99_ms,
      ours.health_per_second / peer.health_per_second);
  const bool met = ours.slow.p99_ms < 50 && ours.idle_connections.p99_ms < 50 &&
                   ours.slow.failed == 0 && ours.idle_connections.failed == 0;
  std::printf("keep-alive connections the servers closed during the rates: %ld\n", closed);
  std::printf("ratio ardo-service salt rate / its health rate: %.2fx (target >= 0.5x)\n",
              median(salt_rates) / ours.health_per_second);
  std::printf("honest salt p99 under attack < 50 ms: %s\n", met ? "met" : "NOT met");
  return 0;
}
