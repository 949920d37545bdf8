#include "service/postgres/connection_pool.h"

#include <libpq-fe.h>
#include <poll.h>

#include <charconv>

namespace ardo::service::postgres {
namespace {

std::string ErrorText(const char* message) {
  // libpq's messages run over several lines; a log line is one.
  std::string text = message != nullptr ? message : "unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  return text;
}

// Connection exceptions (class 08) and operator intervention (57P01 admin
// shutdown, 57P02 crash shutdown, 57P03 cannot connect now) end the session.
bool EndsTheSession(const char* state) {
  if (state == nullptr) return false;
  const std::string_view code(state);
  // A prefix test covers the whole of class 08 and every 57P code, while other class 57 codes,
  // such as 57014 for a cancelled query, leave the session usable.
  return code.starts_with("08") || code.starts_with("57P");
}

}  // namespace

Result::~Result() { PQclear(result_); }

void Result::Replace(Result&& other) {
  PQclear(result_);
  result_ = other.result_;
  other.result_ = nullptr;
}

int Result::Rows() const { return PQntuples(result_); }

// A NULL field comes back as an empty string, because libpq gives it an empty value of length 0.
std::string Result::Text(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t Result::Integer(int row, int column) const {
  const char* text = PQgetvalue(result_, row, column);
  const char* end = text + PQgetlength(result_, row, column);
  std::int64_t value = 0;
  const auto [stop, failure] = std::from_chars(text, end, value);
  // The whole field must be a number, so a NULL, being empty, throws too.
  if (failure != std::errc() || stop != end) throw StoreError("the database returned a bad number");
  return value;
}

// Results are requested in text format, so a bytea arrives escaped and has to be decoded. The
// decoded buffer belongs to libpq and is released with PQfreemem after copying.
Bytes Result::Binary(int row, int column) const {
  std::size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(
      reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column)), &length);
  if (bytes == nullptr) throw StoreError("the database returned bad bytes");
  Bytes copy(bytes, bytes + length);
  PQfreemem(bytes);
  return copy;
}

// libpq gives an empty string for statements that have no row count; the parse then fails and
// leaves 0.
int Result::Affected() const {
  const char* count = PQcmdTuples(result_);
  int value = 0;
  std::from_chars(count, count + std::char_traits<char>::length(count), value);
  return value;
}

Connection::Connection(const std::string& connection_string) {
  // Defaults first: what the connection string says wins over them. On TCP,
  // keepalives and tcp_user_timeout end a connection to a host that went
  // away; on any socket, each statement has its deadline (Await).
  const char* keywords[] = {"connect_timeout",
                            "fallback_application_name",
                            "keepalives",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "tcp_user_timeout",
                            "dbname",
                            nullptr};
  const std::string deadline_s = std::to_string(kStatementDeadline.count() / 1000);
  const std::string user_timeout_ms = std::to_string(kStatementDeadline.count());
  const char* values[] = {
      deadline_s.c_str(),        "ardo-service", "1", "5", "2", "2", user_timeout_ms.c_str(),
      connection_string.c_str(), nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr) throw StoreError("cannot reach the database: out of memory");
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = ErrorText(PQerrorMessage(connection_));
    PQfinish(connection_);
    throw StoreError("cannot reach the database: " + message);
  }
  // The store's statements are plain; notices would only fill the log.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  PQsetnonblocking(connection_, 1);
  // The server ends a statement that runs past the deadline; a server that
  // cannot (frozen, or cut off) is given up by Await.
  try {
    RunScript("SET statement_timeout = " + std::to_string(kStatementDeadline.count() - 500));
  } catch (...) {
    PQfinish(connection_);
    throw;
  }
}

Connection::~Connection() { PQfinish(connection_); }

Result Connection::Await(bool sent) {
  const auto deadline = std::chrono::steady_clock::now() + kStatementDeadline;
  auto give_up = [this](const std::string& why) -> Result {
    broken_ = true;
    throw StoreError("the database " + why);
  };
  if (!sent) {
    broken_ = true;
    throw ConnectionLost("the database connection was lost: " +
                         ErrorText(PQerrorMessage(connection_)));
  }
  auto wait = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd descriptor{PQsocket(connection_), events, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    return ready != 0;
  };
  for (;;) {
    // 0: all sent; below 0: a failure, which the result below tells.
    if (PQflush(connection_) <= 0) break;
    if (!wait(POLLIN | POLLOUT)) return give_up("did not take the statement in time");
    PQconsumeInput(connection_);
  }
  // Every result is read, each waited for on the socket (PQgetResult would
  // block); the last is the answer, as PQexec gives it: for a script, the
  // last statement's or the error that ended it.
  Result last(nullptr);
  for (;;) {
    while (PQisBusy(connection_)) {
      if (!wait(POLLIN)) return give_up("did not answer in time");
      if (PQconsumeInput(connection_) == 0) break;  // lost: PQgetResult says so
    }
    Result next(PQgetResult(connection_));
    if (next.get() == nullptr) break;
    last.Replace(std::move(next));
    if (PQstatus(connection_) != CONNECTION_OK) break;
  }
  return last;
}

std::optional<Result> Connection::Run(const std::string& sql,
                                      const std::vector<Parameter>& parameters,
                                      bool duplicate_is_result) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Parameter& parameter : parameters) {
    values.push_back(parameter.value.data());
    lengths.push_back(static_cast<int>(parameter.value.size()));
    formats.push_back(parameter.binary ? 1 : 0);
  }
  Result result =
      Await(PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(parameters.size()),
                              nullptr, values.data(), lengths.data(), formats.data(), 0) == 1);
  const ExecStatusType status =
      result.get() != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* state =
      result.get() != nullptr ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  if (PQstatus(connection_) != CONNECTION_OK || EndsTheSession(state)) {
    broken_ = true;
    throw ConnectionLost("the database connection was lost: " +
                         ErrorText(PQerrorMessage(connection_)));
  }
  if (duplicate_is_result && state != nullptr && std::string_view(state) == "23505") {
    return std::nullopt;
  }
  // The primary message only: the detail of a key violation quotes the key.
  throw StoreError("database: " +
                   ErrorText(result.get() != nullptr
                                 ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)
                                 : PQerrorMessage(connection_)) +
                   (state != nullptr ? std::string(" (") + state + ")" : std::string()));
}

void Connection::RunScript(const std::string& sql) {
  Result result = Await(PQsendQuery(connection_, sql.c_str()) == 1);
  const ExecStatusType status =
      result.get() != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  if (PQstatus(connection_) != CONNECTION_OK) {
    broken_ = true;
    throw ConnectionLost("the database connection was lost: " +
                         ErrorText(PQerrorMessage(connection_)));
  }
  throw StoreError("database: " +
                   ErrorText(result.get() != nullptr
                                 ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)
                                 : PQerrorMessage(connection_)));
}

bool Connection::StillOpen() {
  if (PQstatus(connection_) != CONNECTION_OK) return false;
  // An idle connection is sent nothing until it sends a statement; anything
  // readable now is the server's goodbye (or its closing the socket).
  pollfd descriptor{PQsocket(connection_), POLLIN, 0};
  // A timeout of 0 makes this a glance, not a wait. Only "nothing to read" counts as open; a poll
  // error also leads to a new connection.
  return ::poll(&descriptor, 1, 0) == 0;
}

ConnectionPool::ConnectionPool(std::string connection_string, int size,
                               std::chrono::milliseconds wait)
    : connection_string_(std::move(connection_string)), size_(size < 1 ? 1 : size), wait_(wait) {}

ConnectionPool::Lease::~Lease() { pool_.Return(std::move(connection_)); }

// lent_or_idle_ counts connections that are idle, lent or being opened, and must not exceed size_.
// The deadline is set once, so repeated wake-ups do not extend the wait.
ConnectionPool::Lease ConnectionPool::Acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  for (;;) {
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      // Once popped, the connection belongs to this thread alone, so it can be checked and closed
      // without holding up the others. Its place stays counted until the lock is held again.
      lock.unlock();
      if (connection->StillOpen()) return Lease(*this, std::move(connection));
      connection.reset();
      lock.lock();
      --lent_or_idle_;
      continue;
    }
    if (lent_or_idle_ < size_) {
      // The place is taken before the lock is released. With size 2 and one lent, the count goes
      // to 2 here, so another caller waits instead of opening a third while this one connects.
      ++lent_or_idle_;
      lock.unlock();
      try {
        return Lease(*this, std::make_unique<Connection>(connection_string_));
      } catch (...) {
        // Gives the reserved place back and wakes a waiter, which may then try to connect itself.
        Return(nullptr);
        throw;
      }
    }
    // A timeout alone is not failure: if a connection or a place came free just at the deadline,
    // the loop goes round and takes it.
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        lent_or_idle_ >= size_) {
      throw StoreError("no database connection free in time");
    }
  }
}

void ConnectionPool::Return(std::unique_ptr<Connection> connection) {
  // A connection whose last statement was given up on may still get its
  // answer: it is never lent again.
  if (connection && connection->broken()) connection.reset();
  {
    std::lock_guard lock(mutex_);
    if (connection) {
      idle_.push_back(std::move(connection));
    } else {
      --lent_or_idle_;
    }
  }
  returned_.notify_one();
}

}  // namespace ardo::service::postgres
