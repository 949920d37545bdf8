/*
 * Turns a text file of "sign" and "cancel" lines into a queue of answers and hands them out one
 * per signature request. The file is parsed completely up front, so a bad line stops the load
 * before any request is answered. ApproveFromScript is the callback form: it checks its pointers,
 * then lets Answer pick the reply, move the position on and log the outcome.
 */
#include "programs/ardo-host/sign_approval_script.h"

#include <cstdio>
#include <fstream>

namespace ardo::programs {
namespace {

// One line on standard error per question, whatever the name holds.
std::string Printable(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; the cast
    // lets UTF-8 names through unchanged.
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
      // Room for a backslash, an x, two hex digits and the terminator: a newline becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

std::optional<SignApprovalScript> SignApprovalScript::FromFile(const std::string& path,
                                                               std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read the sign-approval file " + path;
    return std::nullopt;
  }
  SignApprovalScript script;
  script.path_ = path;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // getline leaves the carriage return of a CRLF file, which would make "sign\r" match neither
    // word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line == "sign") {
      script.answers_.push_back(ARDO_APPROVAL_GRANTED);
    } else if (line == "cancel") {
      script.answers_.push_back(ARDO_APPROVAL_DECLINED);
    } else {
      *error = path + " line " + std::to_string(number) + ": neither \"sign\" nor \"cancel\"";
      return std::nullopt;
    }
  }
  return script;
}

ardo_approval SignApprovalScript::Answer(const ardo_signature_request& request) {
  ardo_approval answer = ARDO_APPROVAL_GRANTED;
  std::string source = "approved by default";
  // The path, not the number of answers, tells a script from the default: a file holding only
  // comments declines every request.
  if (path_) {
    answer = next_ < answers_.size() ? answers_[next_] : ARDO_APPROVAL_DECLINED;
    source = next_ < answers_.size() ? "answer " + std::to_string(next_ + 1) + " of " + *path_
                                     : "no answer left in " + *path_;
    ++next_;
  }
  std::fprintf(
      stderr, "ardo-host: signature with certificate %s (CN \"%s\") of %zu bytes: %s (%s)\n",
      Printable(request.serial_number).c_str(), Printable(request.subject_common_name).c_str(),
      request.message_length, answer == ARDO_APPROVAL_GRANTED ? "sign" : "cancel", source.c_str());
  return answer;
}

int ApproveFromScript(void* host_data, const ardo_signature_request* request) {
  auto* script = static_cast<SignApprovalScript*>(host_data);
  // Both names must be non-null because Printable walks them without a check of its own.
  if (script == nullptr || request == nullptr || request->serial_number == nullptr ||
      request->subject_common_name == nullptr) {
    return ARDO_APPROVAL_UNAVAILABLE;
  }
  return script->Answer(*request);
}

}  // namespace ardo::programs
