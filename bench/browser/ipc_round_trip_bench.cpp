// One script call's road without the web page: a request over the
// SOCK_SEQPACKET socket, the UI main loop, the password plug-in's
// GetInputInfo, and the reply. The page-level figure (with JavaScriptCore and
// the web process) comes from run_round_trip.py.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "programs/ardo-browser/ipc_client.h"
#include "programs/ardo-browser/ipc_server.h"
#include "programs/ardo-browser/plugin_host.h"

namespace ardo::browser {
namespace {

// The stub UI knows this page and the bind below names it, so both must use the same number.
constexpr uint64_t kPage = 1;

// Answers the page questions from constants and does nothing, or declines, for the rest, so no
// window work enters the measured time.
class SilentUi : public HostUi {
 public:
  bool HasPage(uint64_t page_id) override { return page_id == kPage; }
  std::optional<std::string> CommittedUri(uint64_t page_id, const Origin&) override {
    if (page_id != kPage) return std::nullopt;
    // Scheme, host and port match the allow-list entry and the address in the bind below; change
    // them together.
    return "http://127.0.0.1:8000/round_trip.html";
  }
  void CallPageFunction(uint64_t, const Origin&, const std::string&) override {}
  void CreateBox(uint64_t, uint64_t) override {}
  void DestroyBox(uint64_t) override {}
  void SetBoxText(uint64_t, const char*) override {}
  void PlaceBox(uint64_t, const ipc::Geometry&) override {}
  void FocusBox(uint64_t) override {}
  BoxText BoxTextState(uint64_t) override { return BoxText::kSettled; }
  int PromptSecret(uint64_t, const std::string&, const ardo_secret_prompt&, char*,
                   size_t) override {
    return -1;
  }
  ardo_approval ApproveSignature(uint64_t, const ardo_signature_request&) override {
    return ARDO_APPROVAL_UNAVAILABLE;
  }
  void Log(const std::string&) override {}
};

void BM_ScriptCallRoundTrip(benchmark::State& state) {
  SilentUi ui;
  AllowList allowed;
  allowed.Add(*ParseOrigin("http://127.0.0.1:8000"));
  PluginHost host(&ui, allowed);
  host.LoadBundles(ARDO_PLUGIN_OUTPUT_DIR);
  std::string error;
  // Both handlers hold the host by reference. It is declared before the server and so destroyed
  // after it.
  auto server = IpcServer::Start(
      [&](uint64_t connection, const ipc::Request& request) {
        return host.Handle(connection, request);
      },
      [&](uint64_t connection) { host.DropConnection(connection); }, &error);
  if (!server) {
    state.SkipWithError(error.c_str());
    // The UI thread does not exist yet, so there is nothing to stop or join.
    return;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The loop needs a thread of its own because the calls below hand back their replies directly,
  // which keeps this thread waiting.
  std::thread ui_thread([loop] { g_main_loop_run(loop); });
  {
    // The inner scope ends the client while the loop still runs, before the shutdown below.
    IpcClient client(server->socket_path());
    auto bound =
        client.Call(ipc::Bind{kPage, "http://127.0.0.1:8000/", "application/x-ardo-password", {}});
    if (!bound || bound->status != ipc::CallStatus::kOk) {
      state.SkipWithError("no password bundle");
    } else {
      // An invoke names its method by position in the list the bind returned, so the name is
      // looked up once, outside the timing.
      uint32_t method = 0;
      while (bound->methods[method] != "GetInputInfo") ++method;
      for (auto _ : state) {
        auto reply = client.Call(ipc::Invoke{bound->element_id, method, {}});
        benchmark::DoNotOptimize(reply);
      }
    }
  }
  // A failed bind comes through here too, since SkipWithError does not leave the function. The
  // thread must be joined before its std::thread object is destroyed, or the program terminates.
  g_main_loop_quit(loop);
  ui_thread.join();
  g_main_loop_unref(loop);
}
BENCHMARK(BM_ScriptCallRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ardo::browser

BENCHMARK_MAIN();
