// One native messaging connection of a browser: the extension's messages in,
// replies and page-call events out, as JSON objects (docs/stock-browsers.md).
// Plug-in objects live per tab, frame, document and element, each bound to
// the origin the browser reported for its frame when it was made; they go
// when their document goes, when their tab closes, or with the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "programs/ardo-browser/allow_list.h"
#include "programs/ardo-native-host/password_window.h"
#include "programs/ardo-native-host/prompt_throttle.h"
#include "programs/common/bundle_loader.h"

namespace ardo::native_host {

// Where one plug-in object lives. `document` is the token the extension's
// content script drew for its document; the page never sees it.
struct ElementAddress {
  int64_t tab = 0;
  int64_t frame = 0;
  std::string document;
  std::string element;
  friend auto operator<=>(const ElementAddress&, const ElementAddress&) = default;
};

class NativeSession {
 public:
  using EventSink = std::function<void(const nlohmann::json& event)>;

  // Bounds on what pages can make the host hold. One site (an origin) holds
  // at most half of all, so that no page of one site can leave the others
  // without objects.
  static constexpr size_t kMaxElements = 256;
  static constexpr size_t kMaxElementsPerOrigin = kMaxElements / 2;
  static constexpr size_t kMaxElementsPerDocument = 32;
  static constexpr int kMaxMessageDepth = 64;
  // The method of a password object that only this host has: it opens the
  // password window.
  static constexpr const char* kPromptMethod = "Prompt";

  NativeSession(std::filesystem::path plugin_dir, const ardo_host_services* services,
                browser::AllowList allow_list, PasswordWindow* window, EventSink emit,
                PromptThrottle::Clock clock = std::chrono::steady_clock::now);
  ~NativeSession();
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;

  // Handles one message and returns its reply. Never throws: a bad message
  // gets an error reply and the session goes on.
  nlohmann::json HandleMessage(const std::string& text);

  // The origin of the page whose call is in progress ("" between calls), for
  // the host's dialogs.
  const std::string& calling_origin() const { return calling_origin_; }
  size_t element_count() const { return elements_.size(); }

 private:
  struct Element;

  nlohmann::json Handle(const nlohmann::json& message);
  nlohmann::json Allowed(const nlohmann::json& message);
  nlohmann::json Create(const nlohmann::json& message);
  nlohmann::json Destroy(const nlohmann::json& message);
  nlohmann::json Call(const nlohmann::json& message);
  nlohmann::json Get(const nlohmann::json& message);
  nlohmann::json Set(const nlohmann::json& message);
  nlohmann::json Prompt(Element& element);
  nlohmann::json DocumentShown(const nlohmann::json& message);
  nlohmann::json DocumentGone(const nlohmann::json& message);
  nlohmann::json TabClosed(const nlohmann::json& message);

  // The origin the message carries, parsed; refused unless the allow-list has it.
  browser::Origin AllowedOrigin(const nlohmann::json& message) const;
  programs::LoadedBundle& BundleNamed(const std::string& name);
  Element& ElementFor(const nlohmann::json& message);
  void DestroyWhere(const std::function<bool(const ElementAddress&)>& doomed);

  std::filesystem::path plugin_dir_;
  const ardo_host_services* services_;
  browser::AllowList allow_list_;
  PasswordWindow* window_;
  PromptThrottle prompt_throttle_;
  EventSink emit_;
  std::map<std::string, std::unique_ptr<programs::LoadedBundle>> bundles_;
  std::map<ElementAddress, std::unique_ptr<Element>> elements_;
  std::string calling_origin_;
};

// The address fields of a message ("tab", "frame", "document", "element").
ElementAddress AddressOf(const nlohmann::json& message);

}  // namespace ardo::native_host
