// One line per operation on standard error. Only what identifies the
// operation goes in (its name, the user, the outcome, a serial number): never
// a salt, password, envelope, digest, code, nonce, session or request.
//
// Lines go through a bounded queue to one writer thread, so a request never
// waits for standard error: when nothing reads it and the queue is full, lines
// are dropped and counted, and the count is logged once the writer catches up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ardo::service_program {

// Room for a reason of the service's own in a log field.
constexpr std::size_t kLongestReason = 256;

// A log line under construction: "ardo-service: OPERATION FIELD FIELD ...".
// Every piece passes through the same escaping (cut to 64 characters unless
// said otherwise, control and non-ASCII bytes as \xNN, quotes and
// backslashes escaped), so no value, whoever chose it, can end a field or a
// line.
class LogLine {
 public:
  explicit LogLine(std::string_view operation);

  // name="value"; a reason of the service's own (a store's failure) may be
  // given more room.
  LogLine& Text(std::string_view name, std::string_view value, std::size_t longest = 64);
  // name=123
  LogLine& Number(std::string_view name, std::uint64_t value);
  // A bare word: issued, revoked, new_machine.
  LogLine& Word(std::string_view word);

  // Hands the line to the writer; never waits for standard error.
  void Write();

 private:
  std::string line_;
};

// Waits until the writer has written every queued line, at most `longest`.
void FlushOperationLog(std::chrono::milliseconds longest);

}  // namespace ardo::service_program
