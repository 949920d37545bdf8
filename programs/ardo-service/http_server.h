// The service's HTTP/1.1 server, made for exposure to any client. A few event
// loops (libmicrohttpd's, on epoll) read and write every connection; a
// request costs a request thread only once its headers and body have
// arrived whole. Each limit below holds for every route:
//   - headers: at most 16 KiB in all, within a whole deadline (431, or the
//     connection closed at the deadline);
//   - body: at most 64 KiB however sent (Content-Length or chunked), within
//     a whole deadline from the end of the headers; a larger announced body
//     gets 413 before any of it is read; of a larger chunked one nothing past
//     the limit is kept, and it gets 413 at its end, or its connection is
//     closed once 1 MiB more has come; two Content-Length fields, or one
//     beside a Transfer-Encoding, get 400. Each such refusal closes the
//     connection;
//   - connections: at most `connections` in all and `per_address` from one
//     client address, more are closed at once;
//   - pipelined requests are answered in order, keep-alive has no request
//     count limit; an answer must have left within the header deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "programs/ardo-service/http_message.h"

namespace ardo::service_program {

struct HttpLimits {
  std::size_t header_bytes = 16 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::chrono::milliseconds header_deadline{10'000};
  std::chrono::milliseconds body_deadline{10'000};
  unsigned connections = 1024;
  unsigned per_address = 64;  // 0: no limit per address
  int backlog = 1024;
  int request_threads = 8;
  // Event loops, each with its share of the connections.
  int event_loops = 4;
};

class HttpServer {
 public:
  struct Handler {
    std::function<HttpAnswer(const HttpRequest&)> answer;
    // Whether `answer` waits for nothing, and so may run in an event loop.
    std::function<bool(const HttpRequest&)> runs_in_event_loop;
  };

  // Listens on address:port (port 0: any free one) and serves until
  // destroyed. Null, with an error text, when the port is taken or the
  // address is not one of this machine.
  static std::unique_ptr<HttpServer> Start(const std::string& address, int port,
                                           const HttpLimits& limits, Handler handler,
                                           std::string* error);
  // Answers the requests being worked on, then closes every connection.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;

  class Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ardo::service_program
