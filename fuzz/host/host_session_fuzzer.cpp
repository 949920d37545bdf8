// ardo-host's request handling on arbitrary lines with both bundles: every
// input is a fresh session with a password element "p" (text typed, a salt
// set) and a certificate element "c" (its store in a throwaway HOME, the
// store password given by the host's prompt), then one request per input
// line. Whatever the lines hold, HandleLine answers each with a reply object
// and never throws or crashes, and the typed password never comes back in a
// reply or an event.
//
// Only the two bundles are reachable: the session's plug-in folder holds
// nothing else, and lines that name a bundle by path are skipped. Built with
// the whole tree instrumented (scripts/fuzz.sh), the bundles' code gives the
// fuzzer its coverage.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "programs/ardo-host/host_session.h"

namespace {

constexpr std::string_view kPassword = "Fz9#pass";

// A folder holding only a link to the password bundle, removed at exit.
class PluginFolder {
 public:
  PluginFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("ardo-fuzz-host-" + std::to_string(getpid()))) {
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
    std::filesystem::create_symlink(ARDO_FUZZ_PASSWORD_BUNDLE, path_ / "ArdoPassword.so", ignored);
    std::filesystem::create_symlink(ARDO_FUZZ_CERTIFICATE_BUNDLE, path_ / "ArdoCertificate.so",
                                    ignored);
    // The certificate plug-in keeps its store under HOME.
    std::filesystem::create_directories(path_ / "home", ignored);
    setenv("HOME", (path_ / "home").c_str(), 1);
  }
  ~PluginFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& PluginFolderPath() {
  static const PluginFolder folder;
  return folder.path();
}

int PromptStorePassword(void*, ardo_secret_purpose, const char*, char* buffer, size_t capacity) {
  constexpr std::string_view kStorePassword = "fuzz store";
  if (capacity <= kStorePassword.size()) return -1;
  std::memcpy(buffer, kStorePassword.data(), kStorePassword.size());
  buffer[kStorePassword.size()] = '\0';
  return static_cast<int>(kStorePassword.size());
}

void Check(const nlohmann::json& message) {
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.find(kPassword) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A line that names the password itself may rightly see it echoed ("no
  // element ..."), and a path could load any library.
  if (input.find(kPassword) != std::string_view::npos) return 0;
  if (input.find("bundle") != std::string_view::npos) return 0;

  ardo_host_services services{};
  services.struct_size = sizeof services;
  services.prompt_secret = &PromptStorePassword;
  ardo::programs::HostSession session(PluginFolderPath(), &services,
                                      [](const nlohmann::json& event) {
                                        if (!event.is_object() || !event.contains("event"))
                                          std::abort();
                                        Check(event);
                                      });
  session.HandleLine(R"({"op":"create","element":"p","plugin":"ArdoPassword"})");
  session.HandleLine(R"({"op":"user","element":"p","action":"type","text":")" +
                     std::string(kPassword) + "\"}");
  session.HandleLine(R"({"op":"call","element":"p","method":"SetSalt","args":["0102"]})");
  session.HandleLine(R"({"op":"create","element":"c","plugin":"ArdoCertificate"})");

  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string line(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    nlohmann::json reply = session.HandleLine(line);
    if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
    Check(reply);
  }
  return 0;
}
