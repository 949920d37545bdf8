// The user approves every signature before it is made. The host asks (a
// dialog outside the page in the browser, a script's answer in headless
// use); this object holds the rule around the asking:
//  - no approval, no signature: declined, or nobody could be asked;
//  - a decline is logged ("CertSign declined by the user");
//  - an origin whose page had kDeclinesAllowed declines within kDeclineWindow
//    gets no dialog, only a refusal, for the kQuietTime after its last one,
//    so that a page cannot keep a dialog in the user's face.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ardo::certificate {

// What the user is shown.
struct SignatureToApprove {
  std::string subject_common_name;  // of the signing certificate, UTF-8
  std::string serial_number;        // decimal
  std::span<const unsigned char> message;
};

enum class ApprovalAnswer { kDeclined, kApproved, kUnavailable };

// The host's side.
class SignatureApprover {
 public:
  virtual ~SignatureApprover() = default;
  // The origin of the page whose call runs, as the host reports it; "" for none.
  virtual std::string CallOrigin() = 0;
  // Asks the user; may block while a dialog is up.
  virtual ApprovalAnswer Ask(const std::string& origin, const SignatureToApprove& signature) = 0;
};

class SignatureApproval {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kDeclinesAllowed = 3;
  static constexpr std::chrono::seconds kDeclineWindow{60};
  static constexpr std::chrono::seconds kQuietTime{60};

  explicit SignatureApproval(std::shared_ptr<SignatureApprover> approver,
                             Clock clock = std::chrono::steady_clock::now);

  // True only when the user approved this signature.
  bool Approve(const SignatureToApprove& signature);

 private:
  struct OriginRecord {
    std::vector<std::chrono::steady_clock::time_point> declines;  // within the window
    std::chrono::steady_clock::time_point quiet_until{};
  };
  // Forgets what no longer counts, so that the table stays small.
  void Forget(std::chrono::steady_clock::time_point now);

  std::shared_ptr<SignatureApprover> approver_;
  Clock clock_;
  std::map<std::string, OriginRecord> origins_;
};

}  // namespace ardo::certificate
