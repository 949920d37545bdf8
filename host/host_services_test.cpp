#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace ardo::host {
namespace {

int ReportOrigin(void*, char* buffer, size_t capacity) {
  constexpr char kOrigin[] = "https://pay.example:443";
  if (capacity < sizeof kOrigin) return -1;
  std::memcpy(buffer, kOrigin, sizeof kOrigin);
  return static_cast<int>(sizeof kOrigin - 1);
}

int g_answer = ARDO_APPROVAL_GRANTED;
int Approve(void*, const ardo_signature_request*) { return g_answer; }

ardo_host_services FullServices() {
  ardo_host_services services{};
  services.struct_size = sizeof services;
  services.call_origin = ReportOrigin;
  services.approve_signature = Approve;
  return services;
}

TEST(HostServices, OffersOnlyWhatTheHostsStructureHoldsWhole) {
  const ardo_signature_request request{sizeof(ardo_signature_request), "", "user", "1", nullptr, 0};
  ardo_host_services services = FullServices();
  setHostServices(&services);
  EXPECT_EQ(callOrigin(), "https://pay.example:443");
  EXPECT_EQ(approveSignature(request), ARDO_APPROVAL_GRANTED);
  // An older host's structure ends before the approval, or inside it.
  for (size_t size : {offsetof(ardo_host_services, call_origin),
                      offsetof(ardo_host_services, approve_signature) + 4}) {
    services.struct_size = static_cast<uint32_t>(size);
    setHostServices(&services);
    EXPECT_EQ(approveSignature(request), ARDO_APPROVAL_UNAVAILABLE) << size;
  }
  EXPECT_EQ(callOrigin(), "https://pay.example:443") << "the origin's field is whole";
  services.struct_size = static_cast<uint32_t>(offsetof(ardo_host_services, call_origin));
  setHostServices(&services);
  EXPECT_EQ(callOrigin(), std::nullopt);
  setHostServices(nullptr);
  EXPECT_EQ(approveSignature(request), ARDO_APPROVAL_UNAVAILABLE);
}

TEST(HostServices, AnAnswerThatNamesNothingIsNoApproval) {
  const ardo_signature_request request{sizeof(ardo_signature_request), "", "user", "1", nullptr, 0};
  ardo_host_services services = FullServices();
  setHostServices(&services);
  for (int answer : {int{ARDO_APPROVAL_DECLINED}, int{ARDO_APPROVAL_UNAVAILABLE}, 3, -1, 1000}) {
    g_answer = answer;
    EXPECT_NE(approveSignature(request), ARDO_APPROVAL_GRANTED) << answer;
  }
  g_answer = ARDO_APPROVAL_GRANTED;
  setHostServices(nullptr);
}

}  // namespace
}  // namespace ardo::host
