// Connections to PostgreSQL for the store: a bounded pool of libpq
// connections, each used by one thread at a time, opened on demand and
// replaced when the server has dropped them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/store.h"

struct pg_conn;
struct pg_result;

namespace ardo::service::postgres {

// The connection was lost while a statement was on its way or running: its
// outcome is unknown. A StoreError, so that callers that do not care treat
// it as the database being unavailable.
class ConnectionLost : public StoreError {
 public:
  using StoreError::StoreError;
};

// One statement's result, cleared on every path.
class Result {
 public:
  explicit Result(pg_result* result) : result_(result) {}
  ~Result();
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&&) = delete;
  Result(const Result&) = delete;
  // Clears this result and takes `other`'s.
  void Replace(Result&& other);

  int Rows() const;
  std::string Text(int row, int column) const;
  std::int64_t Integer(int row, int column) const;
  Bytes Binary(int row, int column) const;  // a bytea column, in text form on the wire
  // Rows a command touched (DELETE, UPDATE, INSERT).
  int Affected() const;
  pg_result* get() const { return result_; }

 private:
  pg_result* result_;
};

// A statement's parameter: text, or bytes sent as binary (for bytea). libpq
// sends a text only up to its first zero byte, so a text holding one is
// refused (StoreError) rather than sent cut short.
struct Parameter {
  std::string value;
  bool binary = false;
  static Parameter Of(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
      throw StoreError("a text for the database holds a zero byte");
    }
    return {std::string(text), false};
  }
  static Parameter Of(std::int64_t number) { return {std::to_string(number), false}; }
  static Parameter Of(const Bytes& bytes) {
    return {std::string(bytes.begin(), bytes.end()), true};
  }
};

// How long one statement may take, from sending it to its last answer; also
// the server's statement_timeout (a little less) and a connection attempt's
// limit, so that a database that hangs is answered as unavailable in time.
inline constexpr std::chrono::milliseconds kStatementDeadline{3000};

class Connection {
 public:
  // Throws StoreError when the server cannot be reached or refuses.
  explicit Connection(const std::string& connection_string);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement. Returns nullopt on a unique-key violation when
  // `duplicate_is_result` is set; throws ConnectionLost when the connection
  // died, StoreError for any other failure (among them a statement past its
  // deadline, after which the connection is broken()).
  std::optional<Result> Run(const std::string& sql, const std::vector<Parameter>& parameters,
                            bool duplicate_is_result = false);
  void RunScript(const std::string& sql);  // several statements, no parameters

  // False once the server has closed the connection (for example when it was
  // restarted), found without sending anything.
  bool StillOpen();
  // True once a statement's outcome was lost with the connection or given
  // up on: the connection is not used again.
  bool broken() const { return broken_; }

 private:
  // The result of the statement just sent (or the failure to send it),
  // waited for until kStatementDeadline.
  Result Await(bool sent);

  pg_conn* connection_;
  bool broken_ = false;
};

class ConnectionPool {
 public:
  // At most `size` connections at once; a caller waits up to `wait` for one.
  ConnectionPool(std::string connection_string, int size,
                 std::chrono::milliseconds wait = std::chrono::seconds(5));

  // A connection lent for one operation, returned to the pool when the lease
  // ends unless Discard() was called.
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }
    void Discard() { connection_.reset(); }

   private:
    ConnectionPool& pool_;
    std::unique_ptr<Connection> connection_;
  };

  // An open connection: an idle one still open, or a new one. Throws
  // StoreError when none is free in time or the server cannot be reached.
  Lease Acquire();
  const std::string& connection_string() const { return connection_string_; }

 private:
  void Return(std::unique_ptr<Connection> connection);

  const std::string connection_string_;
  const int size_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int lent_or_idle_ = 0;
};

}  // namespace ardo::service::postgres
