#include "programs/ardo-service/route_table.h"

#include <nlohmann/json.hpp>

#include "programs/ardo-service/operation_log.h"
#include "service/store.h"

namespace ardo::service_program {

HttpAnswer ErrorAnswer(int status, const std::string& reason) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = nlohmann::json{{"error", reason}}.dump();
  return answer;
}

void RouteTable::Get(const std::string& path, Handler handler) {
  routes_[{"GET", path}] = std::move(handler);
}

void RouteTable::Post(const std::string& path, Handler handler) {
  routes_[{"POST", path}] = std::move(handler);
}

HttpAnswer RouteTable::Answer(const HttpRequest& request) const {
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  const auto route = routes_.find({method, request.path});
  if (route == routes_.end()) {
    if (method == "GET" && pages_) {
      if (auto page = pages_->Find(request.path)) return std::move(*page);
    }
    return ErrorAnswer(404, "no such operation");
  }
  HttpAnswer answer;
  try {
    route->second(request, answer);
  } catch (const service::StoreError& failure) {
    // The store cannot answer now: say so, and never guess an answer.
    LogLine(route->first.second)
        .Text("error", "store unavailable")
        .Text("reason", failure.what())
        .Write();
    return ErrorAnswer(503, "store unavailable");
  } catch (...) {
    return ErrorAnswer(500, "internal error");
  }
  return answer;
}

}  // namespace ardo::service_program
