// One headless host session: requests in, replies and page-call events out,
// one JSON object per line. See docs/ardo-host.md for the protocol.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "programs/common/bundle_calls.h"
#include "programs/common/bundle_loader.h"

namespace ardo::programs {

class HostSession {
 public:
  using EventSink = std::function<void(const nlohmann::json& event)>;

  HostSession(std::filesystem::path plugin_dir, const ardo_host_services* services, EventSink emit);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Requests whose arrays and objects nest deeper than this (the request
  // object itself is level 1) are refused.
  static constexpr int kMaxRequestDepth = 64;

  // Handles one request line and returns its reply. Never throws: bad input
  // gets an error reply and the session goes on. The typed text of a "type"
  // request is wiped from the parsed request once it is handled; the caller
  // wipes its line.
  nlohmann::json HandleLine(const std::string& line);

 private:
  struct Element;
  struct Failure {
    std::string message;
  };

  nlohmann::json Handle(const nlohmann::json& request);
  nlohmann::json Create(const nlohmann::json& request);
  nlohmann::json Destroy(const nlohmann::json& request);
  nlohmann::json Call(const nlohmann::json& request);
  nlohmann::json Get(const nlohmann::json& request);
  nlohmann::json Set(const nlohmann::json& request);
  nlohmann::json User(const nlohmann::json& request);
  nlohmann::json Exposure(const nlohmann::json& request);
  nlohmann::json Plugins();

  LoadedBundle& BundleFor(const nlohmann::json& request);
  Element& ElementFor(const nlohmann::json& request);

  std::filesystem::path plugin_dir_;
  const ardo_host_services* services_;
  EventSink emit_;
  std::map<std::filesystem::path, std::unique_ptr<LoadedBundle>> bundles_;
  std::map<std::string, std::unique_ptr<Element>> elements_;
  BundleCalls calls_;
};

}  // namespace ardo::programs
