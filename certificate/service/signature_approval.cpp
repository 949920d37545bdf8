/*
 * Decides whether a signature may go ahead by asking the approver, and stops asking for an origin
 * that has declined too often. Approve prunes old records through Forget, refuses while the origin
 * is quiet and otherwise asks; a decline is the one answer that adds to the origin's record.
 */
#include "certificate/service/signature_approval.h"

#include <algorithm>
#include <utility>

#include "certificate/common/log.h"

namespace ardo::certificate {

SignatureApproval::SignatureApproval(std::shared_ptr<SignatureApprover> approver, Clock clock)
    : approver_(std::move(approver)), clock_(std::move(clock)) {}

void SignatureApproval::Forget(std::chrono::steady_clock::time_point now) {
  for (auto entry = origins_.begin(); entry != origins_.end();) {
    auto& declines = entry->second.declines;
    std::erase_if(declines, [&](auto when) { return now - when >= kDeclineWindow; });
    // Both conditions are needed: Approve empties the declines when the quiet time starts, so
    // testing them alone would erase the record and lift the refusal early.
    if (declines.empty() && now >= entry->second.quiet_until) {
      entry = origins_.erase(entry);
    } else {
      ++entry;
    }
  }
}

bool SignatureApproval::Approve(const SignatureToApprove& signature) {
  if (!approver_) {
    Log::GetInstance()->WriteLine("CertSign not approved: nobody can be asked");
    return false;
  }
  const std::string origin = approver_->CallOrigin();
  Forget(clock_());
  // Looked up with find, so that an origin without declines gets no record.
  if (auto found = origins_.find(origin);
      found != origins_.end() && clock_() < found->second.quiet_until) {
    Log::GetInstance()->WriteLine("CertSign refused without asking: %s declined %zu times",
                                  origin.empty() ? "(no origin)" : origin.c_str(),
                                  kDeclinesAllowed);
    return false;
  }
  switch (approver_->Ask(origin, signature)) {
    case ApprovalAnswer::kApproved:
      return true;
    case ApprovalAnswer::kUnavailable:
      Log::GetInstance()->WriteLine("CertSign not approved: the user could not be asked");
      return false;
    case ApprovalAnswer::kDeclined:
      break;
  }
  Log::GetInstance()->WriteLine("CertSign declined by the user");
  // The clock is read again: the dialog may have been up for a while.
  const auto now = clock_();
  OriginRecord& record = origins_[origin];
  record.declines.push_back(now);
  if (record.declines.size() >= kDeclinesAllowed) {
    // Counting starts afresh: declines at 0, 10 and 20 seconds keep the origin quiet until 80, and
    // another silence then takes three new declines.
    record.declines.clear();
    record.quiet_until = now + kQuietTime;
  }
  return false;
}

}  // namespace ardo::certificate
