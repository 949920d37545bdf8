/*
 * Looks up each request by exact method and path, runs the handler found and turns what it throws
 * into an error answer. Registration must be over before requests arrive, since the map is read
 * without a lock. RunsInEventLoop and Answer share Find, so both judge a request by the same
 * route.
 */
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

void RouteTable::Get(const std::string& path, Handler handler, Runs runs) {
  routes_[{"GET", path}] = {std::move(handler), runs};
}

void RouteTable::Post(const std::string& path, Handler handler, Runs runs) {
  routes_[{"POST", path}] = {std::move(handler), runs};
}

const RouteTable::Route* RouteTable::Find(const HttpRequest& request) const {
  const auto route =
      routes_.find({request.method == "HEAD" ? std::string("GET") : request.method, request.path});
  return route == routes_.end() ? nullptr : &route->second;
}

bool RouteTable::RunsInEventLoop(const HttpRequest& request) const {
  const Route* route = Find(request);
  // An unrouted path, which may be a page, goes to a request thread.
  return route != nullptr && route->runs == Runs::kInEventLoop;
}

HttpAnswer RouteTable::Answer(const HttpRequest& request) const {
  const Route* route = Find(request);
  if (route == nullptr) {
    // A GET of a path routed only for POST also lands here and ends as 404 unless a page matches.
    if ((request.method == "GET" || request.method == "HEAD") && pages_) {
      if (auto page = pages_->Find(request.path)) return std::move(*page);
    }
    return ErrorAnswer(404, "no such operation");
  }
  // Local, so whatever a handler filled in before it threw is dropped.
  HttpAnswer answer;
  try {
    route->handler(request, answer);
  } catch (const service::StoreError& failure) {
    // The store cannot answer now: say so, and never guess an answer.
    LogLine(request.path)
        .Text("error", std::string("store unavailable: ") + failure.what(), kLongestReason)
        .Write();
    return ErrorAnswer(503, "store unavailable");
  } catch (...) {
    return ErrorAnswer(500, "internal error");
  }
  return answer;
}

}  // namespace ardo::service_program
