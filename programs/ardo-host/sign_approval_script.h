// The headless host's answer when the certificate plug-in asks the user to
// approve a signature. ardo-host is driven by a program, not a page: it
// approves every signature, unless --sign-approval FILE gives scripted
// answers, one a line ("sign" or "cancel"), taken in turn; past the last
// one, every signature is declined. Each question and its answer go to
// standard error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/abi/ardo_plugin.h"

namespace ardo::programs {

class SignApprovalScript {
 public:
  // Approves everything.
  SignApprovalScript() = default;
  // The answers of FILE; nullopt, with *error said, when it cannot be read
  // or holds a line that is neither "sign" nor "cancel" (blank lines and
  // lines starting with '#' are skipped).
  static std::optional<SignApprovalScript> FromFile(const std::string& path, std::string* error);

  ardo_approval Answer(const ardo_signature_request& request);

 private:
  std::optional<std::string> path_;
  std::vector<ardo_approval> answers_;
  std::size_t next_ = 0;
};

// host_data is a SignApprovalScript*.
int ApproveFromScript(void* host_data, const ardo_signature_request* request);

}  // namespace ardo::programs
