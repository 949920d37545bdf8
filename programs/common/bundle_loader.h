// Loading plug-in bundles and learning what page script may see of them.
// Shared by ardo-host and ardo-browser: both hosts speak to a bundle only
// through host/abi/ardo_plugin.h.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

// A method that page script may call: the host asked the bundle's exposure
// questions about every selector of the class.
struct ExposedMethod {
  std::string script_name;  // what page script calls
  std::string selector;     // what the bundle is invoked with
  size_t parameter_count;   // the number of ':' in the selector
  unsigned password_use;    // ardo_password_use flags, as the bundle marks the method
};

class LoadedBundle {
 public:
  // dlopen()s the bundle and opens its interface. nullptr and a reason in
  // *error when the file is not a bundle of a version this host speaks.
  static std::unique_ptr<LoadedBundle> Open(const std::filesystem::path& path,
                                            const ardo_host_services* services, std::string* error);
  ~LoadedBundle();
  LoadedBundle(const LoadedBundle&) = delete;
  LoadedBundle& operator=(const LoadedBundle&) = delete;

  const ardo_plugin& api() const { return *api_; }
  std::string_view name() const { return api_->name; }
  std::string_view mime_type() const { return api_->mime_type; }
  const std::filesystem::path& path() const { return path_; }

  // The exposure as the host computed it when the bundle was opened.
  const std::vector<ExposedMethod>& methods() const { return methods_; }
  const std::vector<std::string>& properties() const { return properties_; }
  const ExposedMethod* FindMethod(std::string_view script_name) const;
  bool HasProperty(std::string_view key) const;

 private:
  LoadedBundle(void* handle, const ardo_plugin* api, std::filesystem::path path);

  void* handle_;
  const ardo_plugin* api_;
  std::filesystem::path path_;
  std::vector<ExposedMethod> methods_;
  std::vector<std::string> properties_;
};

// The plug-in folder next to a host program: <program dir>/../<libdir>/ardo/plugins,
// the same in the build tree and once installed.
std::filesystem::path DefaultPluginDirectory();

// "<dir>/<Name>.so" when that file exists.
std::optional<std::filesystem::path> FindBundleByName(const std::filesystem::path& plugin_dir,
                                                      std::string_view name);

// Every bundle file in a plug-in folder, in name order.
std::vector<std::filesystem::path> ListBundles(const std::filesystem::path& plugin_dir);

// The version line every host prints for --version, with what the bundles were
// built with ("development keys, development root").
std::string VersionLine(std::string_view program);

}  // namespace ardo::programs
