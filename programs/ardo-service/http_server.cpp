#include "programs/ardo-service/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "programs/ardo-service/connection_deadlines.h"
#include "programs/ardo-service/descriptor.h"
#include "programs/ardo-service/worker_pool.h"

namespace ardo::service_program {
namespace {

// libmicrohttpd's own answer to headers that outgrow a connection's memory
// is 431; a quarter more than the headers' limit leaves room for the request
// line and the answer's header fields.
constexpr std::size_t kConnectionMemory = 32 * 1024;

// The library can queue an answer only before a body or after it. A chunked
// body over the limit is kept no further; the rest is read and dropped up to
// this much more and then answered 413, or the connection is closed.
constexpr std::size_t kLargestDroppedBody = 1024 * 1024;

// One request from its headers to its answer.
struct Exchange {
  enum class Stage { kBody, kWorking, kAnswered };
  Stage stage = Stage::kBody;
  HttpRequest request;
  HttpAnswer answer;
  std::size_t dropped_bytes = 0;  // of a body over the limit
};

bool SameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// What the header fields of a request add up to.
struct HeaderSummary {
  std::size_t bytes = 0;
  int content_lengths = 0;
  const char* content_length = nullptr;
  const char* transfer_encoding = nullptr;
};

MHD_Result AddHeader(void* summary_pointer, MHD_ValueKind, const char* name, const char* value) {
  auto& summary = *static_cast<HeaderSummary*>(summary_pointer);
  summary.bytes += std::strlen(name) + (value ? std::strlen(value) : 0) + 4;  // ": ", CR LF
  if (SameText(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    ++summary.content_lengths;
    summary.content_length = value;
  } else if (SameText(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    summary.transfer_encoding = value;
  }
  return MHD_YES;
}

// A Content-Length of decimal digits, or null.
std::optional<std::uint64_t> ContentLength(const char* text) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return length;
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = {};
  if (info == nullptr || info->client_addr == nullptr) return "";
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// A listening socket on address:port, or -1 with an error text.
Descriptor Listen(const std::string& address, int port, int backlog, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const std::string place = address + ":" + service;
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    *error = "cannot listen on " + place + " (not an address of this machine)";
    return Descriptor();
  }
  Descriptor listener(
      socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int yes = 1;
  // SO_REUSEADDR only: with SO_REUSEPORT a second service on a taken port
  // would start silently and share the first one's requests.
  const bool listening =
      listener.get() >= 0 &&
      setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
      bind(listener.get(), found->ai_addr, found->ai_addrlen) == 0 &&
      listen(listener.get(), backlog) == 0;
  freeaddrinfo(found);
  if (!listening) {
    *error = "cannot listen on " + place + " (taken, or not an address of this machine)";
    return Descriptor();
  }
  return listener;
}

int PortOf(int listener) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const HttpLimits& limits, Handler handler, int port)
      : limits_(limits), handler_(std::move(handler)), port_(port), pool_(limits.request_threads) {}

  ~Impl() {
    pool_.Stop();
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }

  bool Start(int listener) {
    constexpr unsigned kFlags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    daemon_ = MHD_start_daemon(
        kFlags, 0, nullptr, nullptr, &Impl::OnRequest, this,  //
        MHD_OPTION_LISTEN_SOCKET, listener,                   //
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(limits_.event_loops),
        MHD_OPTION_CONNECTION_LIMIT, limits_.connections,  //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory,  //
        // The deadlines are this server's; the library's idle timeout only
        // backs them up.
        MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(
            std::chrono::ceil<std::chrono::seconds>(limits_.header_deadline + limits_.body_deadline)
                .count()),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, this,  //
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,    //
        MHD_OPTION_END);
    return daemon_ != nullptr;
  }

  int port() const { return port_; }

 private:
  static void OnConnection(void* self, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<Impl*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const int fd = info->connect_fd;
      int yes = 1;
      // Answers leave at once, not after the client's delayed ACK.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto* entry = new ConnectionDeadlines::Entry(fd);
      entry->Set(impl.limits_.header_deadline);
      impl.deadlines_.Add(entry);
      *socket_context = entry;
    } else {
      auto* entry = static_cast<ConnectionDeadlines::Entry*>(*socket_context);
      impl.deadlines_.Remove(entry);
      delete entry;
      *socket_context = nullptr;
    }
  }

  static void OnCompleted(void* self, MHD_Connection* connection, void** request_context,
                          MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*request_context);
    *request_context = nullptr;
    // The next request's headers have the header deadline from now.
    if (auto* entry = EntryOf(connection))
      entry->Set(static_cast<Impl*>(self)->limits_.header_deadline);
  }

  static ConnectionDeadlines::Entry* EntryOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr
                           : static_cast<ConnectionDeadlines::Entry*>(info->socket_context);
  }

  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload_data,
                              std::size_t* upload_size, void** request_context) {
    auto& impl = *static_cast<Impl*>(self);
    if (*request_context == nullptr) return impl.Begin(connection, url, method, request_context);
    auto& exchange = *static_cast<Exchange*>(*request_context);
    switch (exchange.stage) {
      case Exchange::Stage::kBody:
        if (*upload_size != 0) {
          if (exchange.dropped_bytes != 0 ||
              exchange.request.body.size() + *upload_size > impl.limits_.body_bytes) {
            exchange.dropped_bytes += exchange.request.body.size() + *upload_size;
            std::string().swap(exchange.request.body);
            *upload_size = 0;
            return exchange.dropped_bytes > kLargestDroppedBody ? MHD_NO : MHD_YES;
          }
          exchange.request.body.append(upload_data, *upload_size);
          *upload_size = 0;
          return MHD_YES;
        }
        if (exchange.dropped_bytes != 0)
          return Send(connection, ErrorAnswer(413, "bad request"), true);
        return impl.Work(connection, exchange);
      case Exchange::Stage::kWorking:
        return MHD_YES;
      case Exchange::Stage::kAnswered:
        if (auto* entry = EntryOf(connection)) entry->Set(impl.limits_.header_deadline);
        return Send(connection, exchange.answer, false);
    }
    return MHD_NO;
  }

  // The headers have arrived: refuse them, or wait for the body.
  MHD_Result Begin(MHD_Connection* connection, const char* url, const char* method,
                   void** request_context) {
    HeaderSummary summary;
    summary.bytes = std::strlen(url) + std::strlen(method);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeader, &summary);
    if (summary.bytes > limits_.header_bytes) {
      return Send(connection, ErrorAnswer(431, "bad request"), true);
    }
    if (summary.content_lengths > 1 ||
        (summary.content_lengths == 1 && summary.transfer_encoding != nullptr) ||
        (summary.transfer_encoding != nullptr && !SameText(summary.transfer_encoding, "chunked"))) {
      return Send(connection, ErrorAnswer(400, "bad request"), true);
    }
    if (summary.content_lengths == 1) {
      const auto length = ContentLength(summary.content_length);
      if (!length) return Send(connection, ErrorAnswer(400, "bad request"), true);
      if (*length > limits_.body_bytes) {
        return Send(connection, ErrorAnswer(413, "bad request"), true);
      }
    }
    auto exchange = std::make_unique<Exchange>();
    exchange->request.method = method;
    exchange->request.path = url;
    exchange->request.client_address = ClientAddress(connection);
    if (auto* entry = EntryOf(connection)) entry->Set(limits_.body_deadline);
    *request_context = exchange.release();
    return MHD_YES;
  }

  // The body has arrived whole: a request thread answers it while the
  // connection waits, costing the event loop nothing.
  MHD_Result Work(MHD_Connection* connection, Exchange& exchange) {
    if (handler_.runs_in_event_loop(exchange.request)) {
      if (auto* entry = EntryOf(connection)) entry->Set(limits_.header_deadline);
      return Send(connection, handler_.answer(exchange.request), false);
    }
    exchange.stage = Exchange::Stage::kWorking;
    if (auto* entry = EntryOf(connection)) entry->Clear();
    MHD_suspend_connection(connection);
    pool_.Post([this, connection, &exchange] {
      exchange.answer = handler_.answer(exchange.request);
      exchange.stage = Exchange::Stage::kAnswered;
      MHD_resume_connection(connection);
    });
    return MHD_YES;
  }

  static MHD_Result Send(MHD_Connection* connection, const HttpAnswer& answer, bool close) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // A refused request's body, if any, is never read: the connection ends.
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  const HttpLimits limits_;
  const Handler handler_;
  const int port_;
  ConnectionDeadlines deadlines_;
  WorkerPool pool_;
  MHD_Daemon* daemon_ = nullptr;
};

std::unique_ptr<HttpServer> HttpServer::Start(const std::string& address, int port,
                                              const HttpLimits& limits, Handler handler,
                                              std::string* error) {
  Descriptor listener = Listen(address, port, limits.backlog, error);
  if (listener.get() < 0) return nullptr;
  auto impl = std::make_unique<Impl>(limits, std::move(handler), PortOf(listener.get()));
  if (!impl->Start(listener.get())) {
    *error = "cannot start the HTTP server on " + address + ":" + std::to_string(port);
    return nullptr;
  }
  listener.release();  // the server's to close now
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;
int HttpServer::port() const { return impl_->port(); }

}  // namespace ardo::service_program
