// One line per operation on standard error. Only what identifies the
// operation goes in (its name, the user, the outcome, a serial number): never
// a salt, password, envelope, digest, code, nonce, session or request.
#pragma once

#include <string>
#include <string_view>

namespace ardo::service_program {

// Text from a request, made safe for a log line: at most 64 characters,
// control and non-ASCII bytes written as \xNN, quotes and backslashes escaped.
std::string LogText(std::string_view text);

void LogOperation(std::string_view operation, std::string_view details);

}  // namespace ardo::service_program
