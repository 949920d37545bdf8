// ardo-service: the service side of Ardo's road over HTTP on loopback.
//   ardo-service --settings FILE [--listen ADDR] [--port N] [--pages DIR] ...
//   ardo-service --init DIR [...]                 # a folder for a local run
//   ardo-service --settings FILE --revoke SERIAL  # revoke an issued certificate
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "programs/ardo-service/init_command.h"
#include "programs/ardo-service/operation_log.h"
#include "programs/ardo-service/routes.h"
#include "programs/ardo-service/service_core.h"
#include "programs/common/bundle_loader.h"

namespace {

httplib::Server* running_server = nullptr;

void StopOnSignal(int) {
  if (running_server != nullptr) running_server->stop();
}

int Serve(ardo::service_program::ServiceCore& core) {
  httplib::Server server;
  server.new_task_queue = [threads = core.settings.threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server.set_payload_max_length(64 * 1024);
  server.set_tcp_nodelay(true);  // answers leave at once, not after a delayed ACK
  // The library's default is SO_REUSEPORT, with which a second service on a
  // taken port starts silently and shares its requests with the first.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_read_timeout(10, 0);
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const ardo::service::StoreError& store_failure) {
          // The store cannot answer now: say so, and never guess an answer.
          ardo::service_program::LogOperation(
              request.path, std::string("store unavailable: ") + store_failure.what());
          response.status = 503;
          response.set_content("{\"error\":\"store unavailable\"}", "application/json");
        } catch (...) {
          response.status = 500;
          response.set_content("{\"error\":\"internal error\"}", "application/json");
        }
      });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    response.set_content(response.status == 404 ? "{\"error\":\"no such operation\"}"
                                                : "{\"error\":\"bad request\"}",
                         "application/json");
  });
  ardo::service_program::InstallRoutes(server, core);
  if (!core.settings.pages_directory.empty() &&
      !server.set_mount_point("/", core.settings.pages_directory)) {
    std::cerr << "ardo-service: no pages folder " << core.settings.pages_directory << "\n";
    return 1;
  }
  const std::string& address = core.settings.listen_address;
  int port = core.settings.port;
  if (port == 0) {
    port = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "ardo-service: cannot listen on " << address << ":" << core.settings.port
              << " (taken, or not an address of this machine)\n";
    return 1;
  }
  running_server = &server;
  signal(SIGTERM, StopOnSignal);
  signal(SIGINT, StopOnSignal);
  signal(SIGPIPE, SIG_IGN);
  std::printf("ardo-service listening on http://%s:%d\n", address.c_str(), port);
  std::fflush(stdout);
  const bool ok = server.listen_after_bind();
  running_server = nullptr;
  return ok ? 0 : 1;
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
  auto core = ardo::service_program::ServiceCore::Open(*settings, &error);
  if (!core) {
    std::cerr << "ardo-service: " << error << "\n";
    return 1;
  }
  if (!revoke.empty()) {
    const auto serial = ardo::service::ParseSerial(revoke);
    const bool revoked = serial && core->store->RevokeCertificate(*serial);
    ardo::service_program::LogOperation(
        "certificate/revoke",
        "serial=" + ardo::service_program::LogText(revoke) + (revoked ? " revoked" : " not found"));
    return revoked ? 0 : 1;
  }
  core->StartHousekeeping();
  return Serve(*core);
}
