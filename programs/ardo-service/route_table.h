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

  // GET routes answer HEAD too.
  void Get(const std::string& path, Handler handler);
  void Post(const std::string& path, Handler handler);
  void ServePages(StaticPages pages) { pages_ = std::move(pages); }

  HttpAnswer Answer(const HttpRequest& request) const;

 private:
  std::map<std::pair<std::string, std::string>, Handler> routes_;  // (method, path)
  std::optional<StaticPages> pages_;
};

}  // namespace ardo::service_program
