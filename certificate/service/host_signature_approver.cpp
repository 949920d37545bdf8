/*
 * Puts a signature request to the hosting program and translates its verdict into an
 * ApprovalAnswer. SignatureApproval calls CallOrigin first and hands the result back to Ask.
 */
#include "certificate/service/host_signature_approver.h"

#include "host/host_services.h"

namespace ardo::certificate {
namespace {

class HostSignatureApprover final : public SignatureApprover {
 public:
  std::string CallOrigin() override { return host::callOrigin().value_or(""); }

  ApprovalAnswer Ask(const std::string& origin, const SignatureToApprove& signature) override {
    // The request borrows its pointers from origin and signature, so both must outlive the call
    // below.
    ardo_signature_request request{};
    request.struct_size = sizeof request;
    request.origin = origin.c_str();
    request.subject_common_name = signature.subject_common_name.c_str();
    request.serial_number = signature.serial_number.c_str();
    request.message = signature.message.data();
    request.message_length = signature.message.size();
    switch (host::approveSignature(request)) {
      case ARDO_APPROVAL_GRANTED:
        return ApprovalAnswer::kApproved;
      case ARDO_APPROVAL_DECLINED:
        return ApprovalAnswer::kDeclined;
      case ARDO_APPROVAL_UNAVAILABLE:
        break;
    }
    // A value outside the three cases also ends here, so an unknown host answer does not count as
    // approval.
    return ApprovalAnswer::kUnavailable;
  }
};

}  // namespace

std::shared_ptr<SignatureApprover> MakeHostSignatureApprover() {
  return std::make_shared<HostSignatureApprover>();
}

}  // namespace ardo::certificate
