#include "programs/ardo-host/host_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo::programs {
namespace {

using nlohmann::json;

// A page function that removes its own element while the bundle call that
// called it is still running: the object stays until that call returns.
TEST(HostSessionTest, ADestroyAskedForDuringABundleCallWaitsForTheCallToReturn) {
  HostSession* session_ptr = nullptr;
  std::vector<json> destroy_replies;
  HostSession session(ARDO_PLUGIN_OUTPUT_DIR, nullptr, [&](const json& event) {
    if (event["event"] == "pagecall") {
      destroy_replies.push_back(
          session_ptr->HandleLine(R"({"id":9,"op":"destroy","element":"pwd"})"));
    }
  });
  session_ptr = &session;
  ASSERT_EQ(session.HandleLine(R"({"id":1,"op":"create","element":"pwd","plugin":"ArdoPassword"})")
                .value("ok", false),
            true);
  ASSERT_EQ(
      session
          .HandleLine(
              R"({"id":2,"op":"set","element":"pwd","property":"OnEditFocus","value":"gone"})")
          .value("ok", false),
      true);

  json focus = session.HandleLine(R"({"id":3,"op":"user","element":"pwd","action":"focus"})");
  EXPECT_EQ(focus["ok"], true) << focus.dump();
  ASSERT_EQ(destroy_replies.size(), 1u);
  EXPECT_EQ(destroy_replies[0]["ok"], true) << destroy_replies[0].dump();

  json after = session.HandleLine(R"({"id":4,"op":"call","element":"pwd","method":"GetLength"})");
  EXPECT_EQ(after["ok"], false);
  EXPECT_EQ(after["error"], "no element \"pwd\"");
  // The name is free again.
  EXPECT_EQ(session.HandleLine(R"({"id":5,"op":"create","element":"pwd","plugin":"ArdoPassword"})")
                .value("ok", false),
            true);
}

}  // namespace
}  // namespace ardo::programs
