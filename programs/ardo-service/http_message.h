// One HTTP request as the routes see it, and the answer they give: what the
// transport (http_server.h) reads and writes, with nothing of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ardo::service_program {

struct HttpRequest {
  std::string method;          // "GET", "HEAD", "POST", ...
  std::string path;            // the target without its query
  std::string body;            // at most the server's body limit
  std::string client_address;  // numeric: "127.0.0.1", "::1"
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // More header fields, such as {"Retry-After", "30"}.
  std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": reason}; for the transport's own refusals too.
HttpAnswer ErrorAnswer(int status, const std::string& reason);

}  // namespace ardo::service_program
