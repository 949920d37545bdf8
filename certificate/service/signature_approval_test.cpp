/*
 * Checks the decline limit of SignatureApproval with a scripted approver and a clock set by hand,
 * so that minutes pass without waiting. The number of recorded questions tells a refusal by the
 * approver from one made without asking.
 */
#include "certificate/service/signature_approval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "certificate/service/scripted_signature_approver.h"

namespace ardo::certificate {
namespace {

using std::chrono::seconds;

class SignatureApprovalTest : public ::testing::Test {
 protected:
  // Asks (or not) at `at` seconds; the answer is the approver's.
  bool ApproveAt(int at, const char* origin = "https://shop.example") {
    now_ = std::chrono::steady_clock::time_point{} + seconds(at);
    approver_->set_origin(origin);
    return approval_.Approve(signature_);
  }

  std::chrono::steady_clock::time_point now_{};
  std::shared_ptr<ScriptedSignatureApprover> approver_ =
      std::make_shared<ScriptedSignatureApprover>(ApprovalAnswer::kDeclined);
  // Declared after approver_, which must exist when it is copied here. The lambda reads now_ on
  // each call, so ApproveAt moves the time by assigning it.
  SignatureApproval approval_{approver_, [this] { return now_; }};
  SignatureToApprove signature_{"user", "258", {}};
};

TEST_F(SignatureApprovalTest, ThreeDeclinesInAMinuteSilenceTheOriginForAMinute) {
  EXPECT_FALSE(ApproveAt(0));
  EXPECT_FALSE(ApproveAt(10));
  EXPECT_FALSE(ApproveAt(20));
  ASSERT_EQ(approver_->asked().size(), 3u);
  approver_->set_answer(ApprovalAnswer::kApproved);
  EXPECT_FALSE(ApproveAt(21)) << "refused without a dialog";
  EXPECT_FALSE(ApproveAt(79));
  EXPECT_EQ(approver_->asked().size(), 3u);
  EXPECT_TRUE(ApproveAt(30, "https://other.example")) << "another origin is still asked";
  // The quiet time ends at 20 + 60 = 80 and that end is exclusive: 79 is still refused, 80 is
  // asked.
  EXPECT_TRUE(ApproveAt(80)) << "a minute after the third decline";
  EXPECT_EQ(approver_->asked().size(), 5u);
}

TEST_F(SignatureApprovalTest, OnlyDeclinesWithinAMinuteCount) {
  EXPECT_FALSE(ApproveAt(0));
  EXPECT_FALSE(ApproveAt(30));
  EXPECT_FALSE(ApproveAt(60)) << "the first decline has left the window";
  EXPECT_FALSE(ApproveAt(95)) << "and the second";
  EXPECT_EQ(approver_->asked().size(), 4u) << "asked every time";
  // A host that could not ask is no decline of the user's.
  approver_->set_answer(ApprovalAnswer::kUnavailable);
  // The declines at 60 and 95 still count here. If an unavailable answer counted too, the one at
  // 100 would be the third and the approval at 103 would be refused.
  for (int at : {100, 101, 102}) EXPECT_FALSE(ApproveAt(at));
  approver_->set_answer(ApprovalAnswer::kApproved);
  EXPECT_TRUE(ApproveAt(103));
}

TEST(SignatureApprovalWithoutHost, NothingIsApproved) {
  SignatureApproval approval(nullptr);
  EXPECT_FALSE(approval.Approve({"user", "1", {}}));
}

}  // namespace
}  // namespace ardo::certificate
