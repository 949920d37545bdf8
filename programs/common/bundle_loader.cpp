/*
 * Opens a plug-in bundle with dlopen, checks the interface it hands back, and works out once, in
 * the constructor, which selectors and keys page script may use; later lookups read only those
 * lists. Open is the one way to get a LoadedBundle, and it runs its checks before the constructor
 * reads the interface. The free functions find the plug-in folder from the running program's own
 * path, find or list the .so files in it, and build the version line.
 */
#include "programs/common/bundle_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "ardo_build_config.h"

namespace ardo::programs {

std::unique_ptr<LoadedBundle> LoadedBundle::Open(const std::filesystem::path& path,
                                                 const ardo_host_services* services,
                                                 std::string* error) {
  // Returns nullptr, which converts to Open's empty unique_ptr, so each failure is a single return
  // statement. `error` may be null when the caller wants no reason.
  auto fail = [&](std::string reason) {
    if (error != nullptr) *error = path.string() + ": " + std::move(reason);
    return nullptr;
  };
  // RTLD_LOCAL: the two bundles each keep their own copy of everything.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return fail(reason != nullptr ? reason : "cannot be loaded");
  }
  auto open = reinterpret_cast<ardo_plugin_open_function>(dlsym(handle, "ardo_plugin_open"));
  if (open == nullptr) {
    dlclose(handle);
    return fail("is not an Ardo plug-in bundle (no ardo_plugin_open)");
  }
  const ardo_plugin* api = open(ARDO_PLUGIN_ABI_VERSION, services);
  // The tests run left to right: version and size come first, since the later fields can be read
  // only if the bundle's struct is large enough to hold them. A larger struct than this host's
  // passes.
  if (api == nullptr || api->abi_version != ARDO_PLUGIN_ABI_VERSION ||
      api->struct_size < sizeof(ardo_plugin) || api->name == nullptr || api->mime_type == nullptr ||
      api->password_use_of_selector == nullptr) {
    dlclose(handle);
    return fail("does not speak plug-in interface version " +
                std::to_string(ARDO_PLUGIN_ABI_VERSION));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<LoadedBundle>(new LoadedBundle(handle, api, path));
}

LoadedBundle::LoadedBundle(void* handle, const ardo_plugin* api, std::filesystem::path path)
    : handle_(handle), api_(api), path_(std::move(path)) {
  // The host's side of the exposure: ask about every selector and key the
  // class has, as a script bridge does.
  for (size_t i = 0; i < api_->selector_count; ++i) {
    const char* selector = api_->selectors[i];
    if (selector == nullptr || api_->is_selector_excluded_from_web_script(selector)) continue;
    const char* script_name = api_->web_script_name_for_selector(selector);
    std::string name;
    if (script_name != nullptr) {
      name = script_name;
    } else {
      // The default name: the selector with its colons dropped.
      name = selector;
      // For example, "set:for:" becomes "setfor", and its two colons give a parameter count of 2
      // below.
      name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    }
    size_t parameters = static_cast<size_t>(std::count(selector, selector + strlen(selector), ':'));
    methods_.push_back(
        {std::move(name), selector, parameters, api_->password_use_of_selector(selector)});
  }
  for (size_t i = 0; i < api_->key_count; ++i) {
    const char* key = api_->keys[i];
    if (key != nullptr && !api_->is_key_excluded_from_web_script(key))
      properties_.emplace_back(key);
  }
}

LoadedBundle::~LoadedBundle() {
  // Bundles are never unloaded while the process runs: a plug-in may have
  // registered process-wide clean-up (the certificate service) that runs at exit.
  (void)handle_;
}

const ExposedMethod* LoadedBundle::FindMethod(std::string_view script_name) const {
  // Two selectors can end up with one script name, as "go" and "go:" both default to "go"; the one
  // the bundle lists first is found. The pointer is valid for as long as this LoadedBundle.
  for (const auto& method : methods_) {
    if (method.script_name == script_name) return &method;
  }
  return nullptr;
}

bool LoadedBundle::HasProperty(std::string_view key) const {
  return std::find(properties_.begin(), properties_.end(), key) != properties_.end();
}

std::filesystem::path DefaultPluginDirectory() {
  std::array<char, 4096> self{};
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return std::filesystem::path(ARDO_PLUGIN_SUBDIR);
  // readlink writes no terminating NUL, so the text is built from the returned length.
  std::filesystem::path program(std::string(self.data(), static_cast<size_t>(length)));
  // Two steps up drop the file name and its folder: /opt/x/bin/ardo-host leads to /opt/x, and the
  // plug-in subfolder is added to that.
  return (program.parent_path().parent_path() / ARDO_PLUGIN_SUBDIR).lexically_normal();
}

std::optional<std::filesystem::path> FindBundleByName(const std::filesystem::path& plugin_dir,
                                                      std::string_view name) {
  // Only plain names: a page or script must not steer the host to load a
  // library from elsewhere.
  if (name.empty() || name.find('/') != std::string_view::npos || name[0] == '.') {
    return std::nullopt;
  }
  std::filesystem::path candidate = plugin_dir / (std::string(name) + ".so");
  std::error_code error;
  // With the error_code overload, a file that is missing or cannot be examined gives nullopt
  // instead of an exception.
  if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
  return candidate;
}

std::vector<std::filesystem::path> ListBundles(const std::filesystem::path& plugin_dir) {
  std::vector<std::filesystem::path> bundles;
  std::error_code error;
  // If the folder cannot be opened, the iterator starts at its end and the list comes back empty.
  for (const auto& entry : std::filesystem::directory_iterator(plugin_dir, error)) {
    if (entry.path().extension() == ".so" && entry.is_regular_file(error)) {
      bundles.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

std::string VersionLine(std::string_view program) {
  std::string line = std::string(program) + " " + ARDO_VERSION_TEXT;
  std::string notes;
  if (ARDO_DEVELOPMENT_KEYS) notes += "development RSA keys";
  // The comma is added only after a first note; with both flags set the line ends "(development
  // RSA keys, development root: not for deployment)".
  if (ARDO_DEVELOPMENT_ROOT) notes += std::string(notes.empty() ? "" : ", ") + "development root";
  if (!notes.empty()) line += " (" + notes + ": not for deployment)";
  return line;
}

}  // namespace ardo::programs
