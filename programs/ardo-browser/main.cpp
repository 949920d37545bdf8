// ardo-browser: a small browser that hosts the Ardo plug-in bundles.
// This file puts the parts together: settings, plug-in host, socket, window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings/token_settings.h"
#include "programs/ardo-browser/allow_list.h"
#include "programs/ardo-browser/browser_options.h"
#include "programs/ardo-browser/browser_window.h"
#include "programs/ardo-browser/ipc_server.h"
#include "programs/ardo-browser/plugin_host.h"
#include "programs/ardo-browser/secret_prompt.h"
#include "programs/ardo-browser/sign_dialog.h"
#include "programs/common/bundle_loader.h"
#include "programs/common/core_dumps.h"

namespace ardo::browser {
namespace {

// Drops the last part of the default plug-in path and puts the extension folder in its place:
// "/opt/bin/../lib/ardo/plugins" would give "/opt/lib/ardo/web-extensions". The folding of ".."
// works on the text alone, so nothing here checks that the folder exists. A plug-in folder chosen
// in the options does not move this one.
std::filesystem::path WebExtensionDirectory() {
  // Beside the plug-in folder: <program dir>/../<libdir>/ardo/web-extensions,
  // the same in the build tree and once installed.
  return (programs::DefaultPluginDirectory().parent_path() / "web-extensions").lexically_normal();
}

// How long a bind waits for the UI to hear of a commit on its way; a web
// process that names a document the view never commits waits this long for
// its refusal.
constexpr unsigned kCommitWaitMs = 3000;

// The plug-in host's way to the window. The host is built before the window and outlives it, so
// window_ is null at both ends of a run and each method that uses it has to allow for that.
class BrowserApp final : public HostUi {
 public:
  void set_window(BrowserWindow* window) { window_ = window; }

  bool HasPage(uint64_t page_id) override {
    // False covers two cases the callers treat alike: there is no window, or the request names a
    // page the window does not show.
    return window_ != nullptr && window_->page_id() == page_id;
  }
  std::optional<std::string> CommittedUri(uint64_t page_id, const Origin& expected) override {
    if (!HasPage(page_id)) return std::nullopt;
    // The lambda looks the page up again at each call instead of keeping a pointer to the
    // committed page. If the window goes during the wait, it returns nullptr and not a dangling
    // address.
    return AwaitCommittedOrigin(
        [this, page_id]() -> const CommittedPage* {
          return HasPage(page_id) ? &window_->committed() : nullptr;
        },
        expected, kCommitWaitMs);
  }
  void CallPageFunction(uint64_t page_id, const Origin& origin,
                        const std::string& function_name) override {
    // The view may have moved on to another site since the element was made.
    if (!HasPage(page_id)) return;
    // Two readings must agree with the element's origin: the one recorded at the commit and the
    // one the window's address gives now. If the commit says site A while the address already
    // reads site B, the call is dropped silently. An address that does not parse matches no
    // origin.
    auto committed = window_->committed().origin();
    auto shown = ParseOrigin(window_->uri());
    if (committed == origin && shown == origin) window_->CallPageFunction(function_name);
  }
  void CreateBox(uint64_t element_id, uint64_t page_id) override {
    if (HasPage(page_id)) window_->boxes().Create(element_id);
  }
  // From here on the box calls carry only an element id, so they test for a window and leave the
  // id to the box collection. Only creation is tied to a page.
  void DestroyBox(uint64_t element_id) override {
    if (window_ != nullptr) window_->boxes().Destroy(element_id);
  }
  void SetBoxText(uint64_t element_id, const char* text) override {
    if (window_ != nullptr) window_->boxes().SetText(element_id, text);
  }
  void PlaceBox(uint64_t element_id, const ipc::Geometry& geometry) override {
    if (window_ != nullptr) window_->boxes().Place(element_id, geometry);
  }
  void FocusBox(uint64_t element_id) override {
    if (window_ != nullptr) window_->boxes().Focus(element_id);
  }
  BoxText BoxTextState(uint64_t element_id) override {
    return window_ != nullptr ? window_->boxes().TextState(element_id) : BoxText::kUnsettled;
  }
  int PromptSecret(uint64_t page_id, const std::string& origin, const ardo_secret_prompt& prompt,
                   char* buffer, size_t capacity) override {
    // A negative result means that no secret was given, the same as when the user declines; here
    // no dialog is shown and nothing is logged.
    if (!HasPage(page_id)) return -1;
    const SecretPromptWords words = DescribeSecretPrompt(origin, prompt);
    // The log lines are made from the description of the prompt and the sign of the result. What
    // the user typed stays in the caller's buffer and must not be added to them.
    if (prompt.last_try_wrong != 0) Log(words.asked + " was wrong; asking again");
    Log(origin + " asks for " + words.asked);
    int result = RunSecretPrompt(window_->window(), origin, prompt, buffer, capacity);
    Log(result < 0 ? "the user declined " + words.asked : "the user gave " + words.asked);
    return result;
  }
  ardo_approval ApproveSignature(uint64_t page_id, const ardo_signature_request& request) override {
    // Kept apart from a refusal: the user was never asked.
    if (!HasPage(page_id)) return ARDO_APPROVAL_UNAVAILABLE;
    const SignatureText message = DescribeSignedMessage({request.message, request.message_length});
    // The message is logged by the first form that fits: the payment, then plain text, then its
    // shown form. Plain text appears only as a size, such as "text, 12 bytes", while the hash
    // still ties the log line to the exact message.
    Log(EscapeForDisplay(request.origin, false) + " asks to sign with certificate " +
        EscapeForDisplay(request.serial_number, false) + " (CN \"" +
        EscapeForDisplay(request.subject_common_name, false) + "\"): " +
        (message.payment   ? "the payment \"" + *message.payment + "\""
         : message.is_text ? "text, " + std::to_string(message.length) + " bytes"
                           : message.shown) +
        ", SHA-256 " + message.sha256_hex);
    // Takes the same description that was logged above, so the log and the dialog speak of one
    // reading of the message.
    const ardo_approval answer = RunSignDialog(window_->window(), request, message);
    Log(answer == ARDO_APPROVAL_GRANTED    ? "the user signed"
        : answer == ARDO_APPROVAL_DECLINED ? "the user declined the signature"
                                           : "another signature dialog is open; not asking");
    return answer;
  }
  void Log(const std::string& line) override {
    std::fprintf(stderr, "ardo-browser: %s\n", line.c_str());
    std::fflush(stderr);
  }

 private:
  BrowserWindow* window_ = nullptr;
};

// Merges the system file, the user's file if there is one, and the origins from the options into
// one list. Problems are gathered and logged, and do not stop the start. It may run before there
// is a window, since logging needs only stderr.
AllowList ReadAllowList(const BrowserOptions& options, HostUi& ui) {
  AllowList list;
  std::vector<std::string> problems;
  list.AddFile(SystemAllowListPath(), &problems);
  if (auto user = UserAllowListPath()) list.AddFile(*user, &problems);
  for (const auto& origin : options.allowed_origins) list.Add(origin);
  for (const auto& problem : problems) ui.Log("allow-list: " + problem);
  if (list.empty()) {
    ui.Log("the allow-list is empty: no page gets a plug-in object (see " +
           SystemAllowListPath().string() + ")");
  }
  for (const auto& origin : list.origins()) ui.Log("allowed origin " + origin.ToString());
  return list;
}

// Handed to the context's signal by address, so it has to live as long as web processes may start.
// Run keeps it on its stack until after the main loop.
struct ExtensionSettings {
  std::string directory;
  std::string socket_path;
  std::vector<std::string> mime_types;
};

// WebKit emits this signal before it starts a web process, the last moment at which the folder and
// the start data still count.
void OnInitializeWebExtensions(WebKitWebContext* context, ExtensionSettings* settings) {
  webkit_web_context_set_web_extensions_directory(context, settings->directory.c_str());
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& type : settings->mime_types) g_variant_builder_add(&types, "s", type.c_str());
  // g_variant_new ends and uses up the builder, so it needs no clearing. The extension gets the
  // socket path first, then the array of types: two types "a" and "b" arrive as (path, ["a",
  // "b"]), and its reader must keep that order.
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sas)", settings->socket_path.c_str(), &types));
}

// The order of the locals matters: app and host come first because the callbacks of the server and
// the window hold references to them, and so they are destroyed last.
int Run(const BrowserOptions& options) {
  BrowserApp app;
  PluginHost host(&app, ReadAllowList(options, app));
  std::filesystem::path plugin_dir = options.plugin_dir ? std::filesystem::path(*options.plugin_dir)
                                                        : programs::DefaultPluginDirectory();
  // Must come before host.MimeTypes() is read for the settings below, so that the list is taken
  // with the bundles loaded.
  host.LoadBundles(plugin_dir);

  // Listening before the first web process starts.
  std::string error;
  auto server = IpcServer::Start(
      [&host](uint64_t connection, const ipc::Request& request) {
        return host.Handle(connection, request);
      },
      [&host](uint64_t connection) { host.DropConnection(connection); }, &error);
  if (!server) {
    app.Log(error);
    return 1;
  }

  ExtensionSettings settings{WebExtensionDirectory().string(), server->socket_path(),
                             host.MimeTypes()};
  WebKitWebContext* context = webkit_web_context_new();
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions),
                   &settings);
  // Used only if a sandbox is turned on: the web process must reach both.
  webkit_web_context_add_path_to_sandbox(context, settings.directory.c_str(), TRUE);
  // The last argument is WebKit's read-only flag: the extension folder is only read, but the
  // socket folder is left writable.
  webkit_web_context_add_path_to_sandbox(context, server->directory().c_str(), FALSE);

  bool closed = false;
  auto window = std::make_unique<BrowserWindow>(
      context, options.width, options.height, options.software_rendering,
      [&host](uint64_t element_id, ardo_user_action action, const std::string& text,
              uint16_t key_code) { host.UserEvent(element_id, action, text, key_code); },
      [&app](const std::string& line) { app.Log(line); },
      [&closed, &app]() {
        // Closing only clears the app's pointer and ends the main loop. The window object itself
        // stays until the reset at the end of Run.
        closed = true;
        app.set_window(nullptr);
        gtk_main_quit();
      });
  // Until this line the host's page calls find no window. It has to come before Load, or a first
  // page could ask for boxes in vain.
  app.set_window(window.get());
  // Captures the owning pointer by reference, so the page id is read at each commit and not fixed
  // here.
  window->set_commit_listener([&host, &window](const std::string& uri) {
    host.PageCommitted(window->page_id(), ParseOrigin(uri));
  });
  // Ended by a signal: the same way out as a closed window, so that the
  // socket folder goes too.
  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    // Keeps the source installed after a first signal, so the ids are still valid when they are
    // removed after the loop.
    return G_SOURCE_CONTINUE;
  };
  // GLib runs the callback from the main loop and not inside the signal handler, which is why it
  // may call GTK.
  guint term_source = g_unix_signal_add(SIGTERM, quit, nullptr);
  guint int_source = g_unix_signal_add(SIGINT, quit, nullptr);
  window->Load(options.url);
  gtk_main();
  g_source_remove(term_source);
  g_source_remove(int_source);

  // After a signal the close callback has not run, so the app still points at the window. Clearing
  // it first keeps late host calls away from a window being destroyed.
  if (!closed) app.set_window(nullptr);
  window.reset();
  // Goes after the window and before the context, while the host its callbacks refer to is still
  // alive.
  server.reset();
  g_object_unref(context);
  return 0;
}

}  // namespace
}  // namespace ardo::browser

int main(int argc, char** argv) {
  // This process holds what is typed into the password box: no core file.
  if (!ardo::programs::DisableCoreDumps()) std::perror("ardo-browser: core dumps stay on");
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  auto options = ardo::browser::ParseBrowserOptions(arguments, &error);
  if (!options) {
    // Bad arguments end with status 2; a missing display or a failed server start ends with 1.
    std::fprintf(stderr, "ardo-browser: %s\n%s", error.c_str(), ardo::browser::BrowserUsage());
    return 2;
  }
  // Help and version are answered before GTK starts, so both work without a display.
  if (options->show_help) {
    std::fputs(ardo::browser::BrowserUsage(), stdout);
    return 0;
  }
  if (options->show_version) {
    std::printf("%s\n", ardo::programs::VersionLine("ardo-browser").c_str());
    // Which token, if any, holds the certificate plug-in's keys.
    std::printf("%s\n", ardo::settings::KeyStoreLine().c_str());
    return 0;
  }
  // Quiets the accessibility bus warnings where there is no such bus.
  setenv("NO_AT_BRIDGE", "1", 0);
  // Unlike gtk_init, this returns on failure, which leaves the message and the exit status to us.
  // The variable above must be set before it, and its last argument 0 keeps a value the user
  // already set.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ardo-browser: cannot open the display\n");
    return 1;
  }
  return ardo::browser::Run(*options);
}
