// ardo-native-host: the browsers' native messaging host for the Ardo
// extension. It loads both plug-in bundles, as the other hosts do, and keeps
// their objects for the pages of the origins in the allow-list; the password
// box lives in a window of its own. The browser starts it and speaks to it
// on standard input and output (docs/stock-browsers.md).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/secure_wipe.h"
#include "programs/ardo-browser/allow_list.h"
#include "programs/ardo-browser/secret_prompt.h"
#include "programs/ardo-browser/sign_dialog.h"
#include "programs/ardo-native-host/extension_identity.h"
#include "programs/ardo-native-host/gtk_password_window.h"
#include "programs/ardo-native-host/native_frames.h"
#include "programs/ardo-native-host/native_session.h"
#include "programs/common/bundle_loader.h"
#include "programs/common/core_dumps.h"

namespace {

using ardo::native_host::FrameRead;
using ardo::native_host::NativeSession;

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: ardo-native-host CALLER...   (started by the browser)\n"
               "       ardo-native-host --version | --help\n"
               "The native messaging host of the Ardo extension for Chromium and Firefox.\n"
               "See docs/stock-browsers.md.\n");
}

// Chromium passes the extension's origin first; Firefox passes the host
// manifest's path, then the extension's id.
bool CalledByTheArdoExtension(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == ardo::native_host::kChromiumExtensionOrigin ||
        argument == ardo::native_host::kFirefoxExtensionId) {
      return true;
    }
  }
  return false;
}

ardo::browser::AllowList ReadAllowList() {
  ardo::browser::AllowList allow_list;
  std::vector<std::string> problems;
  allow_list.AddFile(ardo::browser::SystemAllowListPath(), &problems);
  if (auto user = ardo::browser::UserAllowListPath()) allow_list.AddFile(*user, &problems);
  for (const auto& problem : problems) {
    std::fprintf(stderr, "ardo-native-host: %s\n", problem.c_str());
  }
  return allow_list;
}

struct PromptContext {
  const NativeSession* session = nullptr;
  bool display = false;
};

// The same secret dialog as ardo-browser's, a window of its own.
int AskSecret(void* host_data, const ardo_secret_prompt* prompt, char* buffer, size_t capacity) {
  auto* context = static_cast<PromptContext*>(host_data);
  if (!context->display || context->session == nullptr || prompt == nullptr) return -1;
  return ardo::browser::RunSecretPrompt(nullptr, context->session->calling_origin(), *prompt,
                                        buffer, capacity);
}

int CallOrigin(void* host_data, char* buffer, size_t capacity) {
  auto* context = static_cast<PromptContext*>(host_data);
  if (context->session == nullptr || buffer == nullptr) return -1;
  const std::string& origin = context->session->calling_origin();
  if (origin.empty() || origin.size() >= capacity) return -1;
  std::memcpy(buffer, origin.c_str(), origin.size() + 1);
  return static_cast<int>(origin.size());
}

// The same signature dialog as ardo-browser's, a window of its own.
int ApproveSignature(void* host_data, const ardo_signature_request* request) {
  auto* context = static_cast<PromptContext*>(host_data);
  if (!context->display || context->session == nullptr || request == nullptr ||
      context->session->calling_origin().empty()) {
    return ARDO_APPROVAL_UNAVAILABLE;
  }
  ardo_signature_request shown = *request;
  shown.origin = context->session->calling_origin().c_str();
  return ardo::browser::RunSignDialog(
      nullptr, shown, ardo::browser::DescribeSignedMessage({shown.message, shown.message_length}));
}

}  // namespace

int main(int argc, char** argv) {
  // The host holds typed passwords: a crash must not write them to a core file.
  if (!ardo::programs::DisableCoreDumps()) std::perror("ardo-native-host: core dumps stay on");
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::printf("%s\n", ardo::programs::VersionLine("ardo-native-host").c_str());
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--help") {
    PrintUsage(stdout);
    return 0;
  }
  if (!CalledByTheArdoExtension(arguments)) {
    std::fprintf(stderr, "ardo-native-host: only the Ardo extension's browser starts this host\n");
    PrintUsage(stderr);
    return 2;
  }
  // A browser that goes away mid-reply ends the host through write's error.
  std::signal(SIGPIPE, SIG_IGN);

  // Frames go to the original standard output; whatever a plug-in prints
  // itself goes to standard error, so it can never break a frame.
  // Neither end of the browser's connection is handed to a program a library
  // may start.
  int protocol_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fcntl(STDIN_FILENO, F_SETFD, FD_CLOEXEC) != 0)
    std::perror("ardo-native-host: standard input");
  if (protocol_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("ardo-native-host: standard output");
    return 1;
  }
  bool ended = false;
  auto write_message = [protocol_fd, &ended](const nlohmann::json& message) {
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > ardo::native_host::kMaxOutgoingFrameBytes) {
      text = nlohmann::json{{"id", message.contains("id") ? message["id"] : nullptr},
                            {"ok", false},
                            {"error", "the answer is larger than a message may be"}}
                 .dump();
    }
    if (!ardo::native_host::WriteFrame(protocol_fd, text)) ended = true;
  };

  PromptContext prompts;
  prompts.display = gtk_init_check(nullptr, nullptr) != FALSE;
  ardo_host_services services{};
  services.struct_size = sizeof services;
  services.host_data = &prompts;
  services.ask_secret = &AskSecret;
  services.call_origin = &CallOrigin;
  services.approve_signature = &ApproveSignature;

  ardo::native_host::GtkPasswordWindow window(STDIN_FILENO);
  NativeSession session(ardo::programs::DefaultPluginDirectory(), &services, ReadAllowList(),
                        prompts.display ? &window : nullptr, write_message);
  prompts.session = &session;

  ardo::native_host::FrameReader reader(STDIN_FILENO);
  std::string message;
  while (!ended) {
    FrameRead status = reader.Read(&message);
    if (status == FrameRead::kEnd) break;
    if (status == FrameRead::kTooLarge) {
      write_message({{"id", nullptr},
                     {"ok", false},
                     {"error", "a message of " + std::to_string(reader.skipped_length()) +
                                   " bytes is over the limit of " +
                                   std::to_string(ardo::native_host::kMaxIncomingFrameBytes)}});
      continue;
    }
    write_message(session.HandleMessage(message));
    SecureWipe(message.data(), message.size());
  }
  return 0;
}
