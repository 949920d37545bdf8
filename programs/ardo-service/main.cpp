// ardo-service: the service side of Ardo's road over HTTP on loopback.
//   ardo-service --settings FILE [--listen ADDR] [--port N] [--pages DIR] ...
//   ardo-service --init DIR [...]                 # a folder for a local run
//   ardo-service --settings FILE --revoke SERIAL  # revoke an issued certificate
//   ardo-service users add|passwd|remove|list ...  # the site's users
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "programs/ardo-service/http_server.h"
#include "programs/ardo-service/init_command.h"
#include "programs/ardo-service/operation_log.h"
#include "programs/ardo-service/route_table.h"
#include "programs/ardo-service/routes.h"
#include "programs/ardo-service/service_core.h"
#include "programs/ardo-service/users_command.h"
#include "programs/common/bundle_loader.h"
#include "service/bytes.h"

namespace {

// What the log may still hold at the end is written within this time.
constexpr std::chrono::seconds kLastLogLines(2);

ardo::service_program::HttpLimits HttpLimitsOf(const ardo::service_program::Settings& settings) {
  ardo::service_program::HttpLimits limits;
  limits.header_deadline = std::chrono::seconds(settings.header_deadline_s);
  limits.body_deadline = std::chrono::seconds(settings.body_deadline_s);
  limits.connections = static_cast<unsigned>(settings.connection_limit);
  limits.per_address = static_cast<unsigned>(settings.connections_per_address);
  limits.request_threads = settings.threads;
  return limits;
}

// The signals the serving process takes with sigwait: blocked in every
// thread, so that none of them ends the process behind the server's back.
// SIGUSR1 writes the line "log mark" after every line queued before it, so
// that a reader of the log knows when it has seen them all.
sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

int Serve(ardo::service_program::ServiceCore& core) {
  using namespace ardo::service_program;
  RouteTable routes;
  InstallRoutes(routes, core);
  if (!core.settings.pages_directory.empty()) {
    auto pages = StaticPages::Open(core.settings.pages_directory);
    if (!pages) {
      std::cerr << "ardo-service: no pages folder " << core.settings.pages_directory << "\n";
      return 1;
    }
    routes.ServePages(std::move(*pages));
  }
  std::string error;
  const auto server = HttpServer::Start(
      core.settings.listen_address, core.settings.port, HttpLimitsOf(core.settings),
      {[&routes](const HttpRequest& request) { return routes.Answer(request); },
       [&routes](const HttpRequest& request) { return routes.RunsInEventLoop(request); }},
      &error);
  if (!server) {
    std::cerr << "ardo-service: " << error << "\n";
    return 1;
  }
  std::printf("ardo-service listening on http://%s:%d\n", core.settings.listen_address.c_str(),
              server->port());
  std::fflush(stdout);
  const sigset_t signals = ServiceSignals();
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) == 0 && signal_number == SIGUSR1) {
    LogLine("log").Word("mark").Write();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(ardo::service_program::kUsage, stdout);
    return 0;
  }
  if (!arguments.empty() && arguments[0] == "--version") {
    std::printf("%s\n", ardo::programs::VersionLine("ardo-service").c_str());
    return 0;
  }
  if (!arguments.empty() && arguments[0] == "--init") {
    if (arguments.size() < 2) {
      std::cerr << "ardo-service: --init DIR\n";
      return 2;
    }
    return ardo::service_program::RunInit(arguments[1], {arguments.begin() + 2, arguments.end()});
  }
  if (!arguments.empty() && arguments[0] == "users") {
    return ardo::service_program::RunUsers({arguments.begin() + 1, arguments.end()});
  }
  std::string revoke;
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--revoke") {
      revoke = arguments[i + 1];
      arguments.erase(arguments.begin() + static_cast<long>(i),
                      arguments.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  std::string error;
  const auto settings = ardo::service_program::ReadSettings(arguments, &error);
  if (!settings) {
    std::cerr << "ardo-service: " << error << "\n" << ardo::service_program::kUsage;
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);  // a closed client or log is an error return, not the end
  if (revoke.empty()) {
    const sigset_t signals = ServiceSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  }
  auto core = ardo::service_program::ServiceCore::Open(*settings, &error);
  if (!core) {
    std::cerr << "ardo-service: " << error << "\n";
    return 1;
  }
  if (!revoke.empty()) {
    const auto serial = ardo::service::ParseSerial(revoke);
    const bool revoked = serial && core->store->RevokeCertificate(*serial);
    ardo::service_program::LogLine("certificate/revoke")
        .Text("serial", revoke)
        .Word(revoked ? "revoked" : "not found")
        .Write();
    ardo::service_program::FlushOperationLog(kLastLogLines);
    return revoked ? 0 : 1;
  }
  core->StartHousekeeping();
  const int status = Serve(*core);
  ardo::service_program::FlushOperationLog(kLastLogLines);
  return status;
}
