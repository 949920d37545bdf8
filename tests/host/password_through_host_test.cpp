// The password plug-in as page script and the user meet it, through the
// headless host.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_process.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

class PasswordPage : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Ok({{"op", "create"},
             {"element", "pwd"},
             {"plugin", "ArdoPassword"},
             {"arguments", {{"width", "200"}}},
             {"container", true}});
  }
  json call(const std::string& method, json args = json::array()) {
    return host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", method}, {"args", args}});
  }
  // Merges extra into the request, so a key in extra that is already there, such as "action",
  // replaces it.
  json user(const std::string& action, json extra = json::object()) {
    json request = {{"op", "user"}, {"element", "pwd"}, {"action", action}};
    request.update(extra);
    return host.Ok(request);
  }
  // Takes the pending events, so each call reports only what happened since the last one. Events
  // of other kinds, such as "fieldtext", are taken too and lost; a test that needs them calls
  // TakeEvents itself.
  std::vector<std::string> pageCalls() {
    std::vector<std::string> calls;
    for (const auto& event : host.TakeEvents()) {
      if (event["event"] == "pagecall") calls.push_back(event["function"]);
    }
    return calls;
  }
  HostProcess host;
};

TEST_F(PasswordPage, NewElementDefaults) {
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, json>>{{"Mode", 1},
                                                 {"Version", 1203},
                                                 {"OnEditFocus", ""},
                                                 {"OnEditBlur", ""},
                                                 {"OnEditEnterKeyUp", ""}}) {
    EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "pwd"}, {"property", key}}), value) << key;
  }
  EXPECT_EQ(call("GetInputInfo"), 0);
}

TEST_F(PasswordPage, InputInfoThroughTheHost) {
  user("type", {{"text", "Pa55 word!"}});
  // The length sits above the low 16 bits and the kinds of characters are flags below: 10 * 65536
  // + 62 = 655422. The run of z further down shows that 8 stands for lower-case letters.
  EXPECT_EQ(call("GetInputInfo"), 10 * 65536 + 4 + 8 + 2 + 32 + 16);
  user("clear");
  user("type", {{"text", std::string(200, 'z')}});
  EXPECT_EQ(call("GetInputInfo"), 127 * 65536 + 8) << "the password is cut to 127 bytes";
  user("clear");
  user("type", {{"text", "\u00e9"}});  // UTF-8 C3 A9: both bytes are 160 or above
  // The length counts bytes, not characters: one accented letter gives 2.
  EXPECT_EQ(call("GetInputInfo"), 2 * 65536 + 64);
  call("ClearText");
  EXPECT_EQ(call("GetInputInfo"), 0);
  auto events = host.TakeEvents();
  // back() on an empty list is undefined, so the test must stop here if no event came.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "fieldtext");
  EXPECT_EQ(events.back()["length"], 0);
}

TEST_F(PasswordPage, FocusBlurAndReturnCallThePage) {
  EXPECT_EQ(user("focus"), true);
  EXPECT_EQ(user("blur"), true);
  // This also empties the event list before the names are set.
  EXPECT_TRUE(pageCalls().empty()) << "no names, no calls";

  host.Ok({{"op", "set"}, {"element", "pwd"}, {"property", "OnEditFocus"}, {"value", "onFocus"}});
  host.Ok({{"op", "set"}, {"element", "pwd"}, {"property", "OnEditBlur"}, {"value", "onBlur"}});
  host.Ok(
      {{"op", "set"}, {"element", "pwd"}, {"property", "OnEditEnterKeyUp"}, {"value", "onEnter"}});
  EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "pwd"}, {"property", "OnEditFocus"}}), "onFocus");
  EXPECT_EQ(user("focus"), true);
  user("keyup", {{"keyCode", 76}});  // keypad Enter
  user("keyup", {{"keyCode", 0}});
  user("keyup", {{"keyCode", 36}});
  EXPECT_EQ(user("blur"), true);
  // Three key-ups give one onEnter. On a Mac keyboard 36 is Return, 76 the keypad's Enter and 0
  // the A key.
  EXPECT_EQ(pageCalls(), (std::vector<std::string>{"onFocus", "onEnter", "onBlur"}));

  host.Ok({{"op", "set"}, {"element", "pwd"}, {"property", "OnEditFocus"}, {"value", "other"}});
  user("focus");
  // Setting a property again replaces the name: onFocus is not called a second time.
  EXPECT_EQ(pageCalls(), std::vector<std::string>{"other"});
}

// Both names are set, so the absent container is the reason that no call arrives. Focus still
// answers true.
TEST_F(PasswordPage, ElementWithoutContainerCallsNothing) {
  host.Ok(
      {{"op", "create"}, {"element", "lonely"}, {"plugin", "ArdoPassword"}, {"container", false}});
  host.Ok(
      {{"op", "set"}, {"element", "lonely"}, {"property", "OnEditFocus"}, {"value", "onFocus"}});
  host.Ok({{"op", "set"},
           {"element", "lonely"},
           {"property", "OnEditEnterKeyUp"},
           {"value", "onEnter"}});
  EXPECT_EQ(host.Ok({{"op", "user"}, {"element", "lonely"}, {"action", "focus"}}), true);
  host.Ok({{"op", "user"}, {"element", "lonely"}, {"action", "keyup"}, {"keyCode", 36}});
  EXPECT_TRUE(pageCalls().empty());
}

// The password is typed first, and the unchanged 3 * 65536 + 8 = 196616 afterwards shows that
// neither a 50000-byte salt, undecodable text nor a 100000-character name disturbed it.
TEST_F(PasswordPage, OversizedAndOddInputChangesNothingItShouldNot) {
  user("type", {{"text", "abc"}});
  call("SetSalt", {std::string(100000, 'f')});
  call("SetSalt", {"\u00ff\u00fe"});
  call("SetSalt", {""});
  host.Ok({{"op", "set"},
           {"element", "pwd"},
           {"property", "OnEditFocus"},
           {"value", std::string(100000, 'n')}});
  EXPECT_EQ(call("GetInputInfo"), 3 * 65536 + 8);
  call("SetEditFocus");
  EXPECT_EQ(call("GetInputInfo"), 3 * 65536 + 8) << "SetEditFocus has no effect";
}

}  // namespace
}  // namespace ardo::testing
