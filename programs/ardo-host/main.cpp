// ardo-host: loads Ardo plug-in bundles without a browser and drives them
// with newline-delimited JSON on standard input and output. The automation
// interface for tests, the demo and site developers' scripts.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/settings/token_settings.h"
#include "programs/ardo-host/host_session.h"
#include "programs/ardo-host/password_file_prompt.h"
#include "programs/ardo-host/request_line.h"
#include "programs/ardo-host/sign_approval_script.h"
#include "programs/common/bundle_loader.h"
#include "programs/common/core_dumps.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: ardo-host [--plugin-dir DIR] [--keychain-password-file FILE]\n"
               "                 [--token-pin-file FILE] [--sign-approval FILE]\n"
               "       ardo-host --version | --help\n"
               "Reads one JSON request per line on standard input and writes one JSON reply\n"
               "per line (and page-call events) on standard output. Plug-in diagnostics go to\n"
               "standard error. See docs/ardo-host.md.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The host holds typed passwords: a crash must not write them to a core file.
  if (!ardo::programs::DisableCoreDumps()) std::perror("ardo-host: core dumps stay on");
  std::filesystem::path plugin_dir = ardo::programs::DefaultPluginDirectory();
  // What the host answers the plug-ins' questions with: one host_data for both.
  struct Answers {
    ardo::programs::SecretFiles secret_files;
    ardo::programs::SignApprovalScript sign_approvals;
  } answers;
  ardo::programs::SecretFiles& secret_files = answers.secret_files;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("%s\n", ardo::programs::VersionLine("ardo-host").c_str());
      // Which token, if any, holds the certificate plug-in's keys.
      std::printf("%s\n", ardo::settings::KeyStoreLine().c_str());
      return 0;
    }
    if (argument == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (argument == "--plugin-dir" && i + 1 < argc) {
      plugin_dir = argv[++i];
      continue;
    }
    if (argument == "--keychain-password-file" && i + 1 < argc) {
      secret_files.key_store_password = argv[++i];
      continue;
    }
    if (argument == "--token-pin-file" && i + 1 < argc) {
      secret_files.token_pin = argv[++i];
      continue;
    }
    if (argument == "--sign-approval" && i + 1 < argc) {
      std::string error;
      auto script = ardo::programs::SignApprovalScript::FromFile(argv[++i], &error);
      if (!script) {
        std::fprintf(stderr, "ardo-host: %s\n", error.c_str());
        return 2;
      }
      answers.sign_approvals = std::move(*script);
      continue;
    }
    std::fprintf(stderr, "ardo-host: unknown argument '%s'\n", argument.c_str());
    PrintUsage(stderr);
    return 2;
  }

  // Replies go to the original standard output; whatever a plug-in prints
  // itself goes to standard error, so it can never break a reply line.
  int protocol_fd = dup(STDOUT_FILENO);
  std::FILE* protocol = protocol_fd >= 0 ? fdopen(protocol_fd, "w") : nullptr;
  if (protocol == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("ardo-host: standard output");
    return 1;
  }
  auto write_line = [protocol](const nlohmann::json& unordered) {
    // Lines read best with the identifying fields first.
    nlohmann::ordered_json message;
    for (const char* first : {"event", "element", "id", "ok"}) {
      if (unordered.contains(first)) message[first] = unordered[first];
    }
    for (const auto& [key, value] : unordered.items()) {
      if (!message.contains(key)) message[key] = value;
    }
    std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(line.c_str(), protocol);
    std::fputc('\n', protocol);
    std::fflush(protocol);
  };

  ardo_host_services services{};
  services.struct_size = sizeof services;
  services.host_data = &answers;
  services.ask_secret =
      +[](void* data, const ardo_secret_prompt* prompt, char* buffer, size_t capacity) {
        return ardo::programs::PromptFromPasswordFile(&static_cast<Answers*>(data)->secret_files,
                                                      prompt, buffer, capacity);
      };
  // No page: ardo-host reports no origin.
  services.call_origin = nullptr;
  services.approve_signature = +[](void* data, const ardo_signature_request* request) {
    return ardo::programs::ApproveFromScript(&static_cast<Answers*>(data)->sign_approvals, request);
  };

  ardo::programs::HostSession session(plugin_dir, &services, write_line);
  std::string line;
  ardo::programs::RequestLineReader reader(STDIN_FILENO);
  for (;;) {
    auto status = reader.Read(&line);
    if (status == ardo::programs::RequestLine::kEnd) break;
    if (status == ardo::programs::RequestLine::kTooLong) {
      write_line({{"id", nullptr}, {"ok", false}, {"error", "request line longer than 1 MiB"}});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    write_line(session.HandleLine(line));
    // A "type" request carries what the user typed.
    ardo::programs::WipeRequestLine(&line);
  }
  return 0;
}
