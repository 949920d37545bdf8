/*
 * Writes the service's log lines. LogText quotes and escapes text that came from a request, and
 * callers put the result into the details they hand to LogOperation, which writes one whole line
 * at a time.
 */
#include "programs/ardo-service/operation_log.h"

#include <cstdio>
#include <mutex>

namespace ardo::service_program {

std::string LogText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  constexpr std::size_t kLongest = 64;
  std::string safe = "\"";
  // The limit counts input bytes, before escaping: a newline takes one of the 64 but is written as
  // \x0a.
  for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      safe += '\\';
      safe += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      safe += "\\x";
      safe += kDigits[byte >> 4];
      safe += kDigits[byte & 15];
    } else {
      safe += static_cast<char>(byte);
    }
  }
  if (text.size() > kLongest) safe += "...";
  return safe + "\"";
}

void LogOperation(std::string_view operation, std::string_view details) {
  // Request threads log at the same time; the lock keeps their lines whole.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "ardo-service: %.*s %.*s\n", static_cast<int>(operation.size()),
               operation.data(), static_cast<int>(details.size()), details.data());
  std::fflush(stderr);
}

}  // namespace ardo::service_program
