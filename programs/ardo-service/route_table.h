// The service's answers by method and path: a route for each operation, the
// pages folder under "/" for the rest, 404 for what neither has. A store that
// cannot answer becomes 503 and any other failure 500, for every route.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "programs/ardo-service/http_message.h"
#include "programs/ardo-service/static_pages.h"

namespace ardo::service_program {

class RouteTable {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpAnswer&)>;

  // Where a route runs. Only a handler that waits for nothing (no store, no
  // file, no lock held by a request thread) may run in the server's event
  // loop, where it saves the hand-over to a request thread.
  enum class Runs { kOnRequestThread, kInEventLoop };

  // GET routes answer HEAD too.
  void Get(const std::string& path, Handler handler, Runs runs = Runs::kOnRequestThread);
  void Post(const std::string& path, Handler handler, Runs runs = Runs::kOnRequestThread);
  void ServePages(StaticPages pages) { pages_ = std::move(pages); }

  HttpAnswer Answer(const HttpRequest& request) const;
  bool RunsInEventLoop(const HttpRequest& request) const;

 private:
  struct Route {
    Handler handler;
    Runs runs;
  };
  const Route* Find(const HttpRequest& request) const;

  std::map<std::pair<std::string, std::string>, Route> routes_;  // (method, path)
  std::optional<StaticPages> pages_;
};

}  // namespace ardo::service_program
