#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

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

struct SeenPrompt {
  std::string through;
  ardo_secret_purpose purpose{};
  std::string unlocks;
  int32_t tries_left = 0;
  int32_t last_try_wrong = 0;
  bool operator==(const SeenPrompt&) const = default;
};
SeenPrompt g_seen;

int AnswerOld(void*, ardo_secret_purpose purpose, const char* unlocks, char* buffer, size_t) {
  g_seen = {"prompt_secret", purpose, unlocks, 0, 0};
  std::memcpy(buffer, "old", 4);
  return 3;
}
int AnswerWhole(void*, const ardo_secret_prompt* prompt, char* buffer, size_t) {
  g_seen = {"ask_secret", prompt->purpose, prompt->unlocks, prompt->tries_left,
            prompt->last_try_wrong};
  std::memcpy(buffer, "new", 4);
  return 3;
}

TEST(HostServices, APromptGoesWholeToAHostThatTakesItAndInPartToAnOlderOne) {
  const ardo_secret_prompt prompt{sizeof(ardo_secret_prompt), ARDO_SECRET_TOKEN_PIN, "token 'T'", 1,
                                  1};
  struct Case {
    size_t struct_size;
    const char* answer;
    SeenPrompt seen;
  };
  const Case cases[] = {
      {sizeof(ardo_host_services), "new", {"ask_secret", ARDO_SECRET_TOKEN_PIN, "token 'T'", 1, 1}},
      // A host built before ask_secret: its structure ends before it.
      {offsetof(ardo_host_services, ask_secret),
       "old",
       {"prompt_secret", ARDO_SECRET_TOKEN_PIN, "token 'T'", 0, 0}},
  };
  ardo_host_services services = FullServices();
  services.prompt_secret = AnswerOld;
  services.ask_secret = AnswerWhole;
  char buffer[16];
  for (const Case& c : cases) {
    services.struct_size = static_cast<uint32_t>(c.struct_size);
    setHostServices(&services);
    ASSERT_EQ(askSecret(prompt, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, c.answer);
    EXPECT_EQ(g_seen, c.seen) << c.seen.through;
  }

  services.prompt_secret = nullptr;
  setHostServices(&services);
  EXPECT_EQ(askSecret(prompt, buffer, sizeof buffer), std::nullopt);
  setHostServices(nullptr);
}

}  // namespace
}  // namespace ardo::host
