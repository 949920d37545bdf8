// A signature approver for tests, fuzz targets and benchmarks: answers from a
// script and records what it was shown.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "certificate/service/signature_approval.h"

namespace ardo::certificate {

class ScriptedSignatureApprover final : public SignatureApprover {
 public:
  // Answers every question with answer.
  explicit ScriptedSignatureApprover(ApprovalAnswer answer = ApprovalAnswer::kApproved)
      : repeat_(answer) {}

  struct Question {
    std::string origin;
    std::string subject_common_name;
    std::string serial_number;
    std::vector<unsigned char> message;
  };

  std::string CallOrigin() override { return origin_; }
  ApprovalAnswer Ask(const std::string& origin, const SignatureToApprove& signature) override {
    asked_.push_back({origin,
                      signature.subject_common_name,
                      signature.serial_number,
                      {signature.message.begin(), signature.message.end()}});
    return repeat_;
  }

  void set_origin(std::string origin) { origin_ = std::move(origin); }
  void set_answer(ApprovalAnswer answer) { repeat_ = answer; }
  const std::vector<Question>& asked() const { return asked_; }

 private:
  ApprovalAnswer repeat_;
  std::string origin_ = "https://shop.example";
  std::vector<Question> asked_;
};

}  // namespace ardo::certificate
