/*
 * Drives a session the way the extension would, with JSON text in and replies and events out,
 * against the plug-ins in ARDO_PLUGIN_OUTPUT_DIR. The fixture swaps in a scripted password window,
 * a list that collects page calls and a clock that tests move by hand. At fills in a default
 * address and origin, Send returns the raw reply, and Result also expects it to be ok. The tests
 * cover prompting, origins, the lifetime of objects and the limits on their number.
 */
#include "programs/ardo-native-host/native_session.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <string>
#include <vector>

namespace ardo::native_host {
namespace {

using nlohmann::json;

constexpr const char* kAllowed = "http://127.0.0.1:8765";
constexpr const char* kAlsoAllowed = "http://127.0.0.1:8767";

// Plays the user at the password window: types `typed`, then settles by
// Return or cancels.
class ScriptedWindow final : public PasswordWindow {
 public:
  PromptOutcome Ask(const std::string& origin, const DeliverToBox& deliver) override {
    asked_for.push_back(origin);
    // Leaves before any event, as if no window had opened.
    if (outcome == PromptOutcome::kUnavailable) return outcome;
    deliver(ARDO_USER_BEGIN_EDITING, nullptr, 0);
    std::string text;
    for (char c : typed) {
      // Each event carries the whole text so far: typing "ab" delivers "a", then "ab".
      text += c;
      deliver(ARDO_USER_SET_TEXT, text.c_str(), 0);
    }
    if (outcome == PromptOutcome::kSettled)
      deliver(ARDO_USER_KEY_UP, nullptr, ARDO_KEY_CODE_RETURN);
    return outcome;
  }
  std::string typed;
  PromptOutcome outcome = PromptOutcome::kSettled;
  std::vector<std::string> asked_for;
};

class NativeSessionTest : public ::testing::Test {
 protected:
  // The clock reads now_ at each call, so a test passes a minute by adding to now_, without
  // waiting.
  NativeSessionTest()
      : session_(ARDO_PLUGIN_OUTPUT_DIR, nullptr, AllowList(), &window_, Sink(),
                 [this] { return now_; }) {}

  static browser::AllowList AllowList() {
    browser::AllowList list;
    list.Add(*browser::ParseOrigin(kAllowed));
    list.Add(*browser::ParseOrigin(kAlsoAllowed));
    return list;
  }
  NativeSession::EventSink Sink() {
    return [this](const json& event) { events_.push_back(event); };
  }
  // A message addressed to element `element` of tab 1, frame 0, document "d1".
  static json At(json message, const char* element = "pwd", const char* origin = kAllowed) {
    message["tab"] = 1;
    message["frame"] = 0;
    message["document"] = "d1";
    message["element"] = element;
    message["origin"] = origin;
    return message;
  }
  json Send(const json& message) { return session_.HandleMessage(message.dump()); }
  json Result(const json& message) {
    json reply = Send(message);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
    // After a failed reply the test goes on with a null result.
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply["result"];
  }
  std::vector<std::string> PageCalls() const {
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event["function"].get<std::string>());
    return names;
  }

  ScriptedWindow window_;
  std::vector<json> events_;
  std::chrono::steady_clock::time_point now_{};
  // Declared last, so it is built after the window, events and clock it refers to, and destroyed
  // before them.
  NativeSession session_;
};

// Gives upper-case hex, high half first: the byte 0xAB becomes "A" (10) and "B" (11).
std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

TEST_F(NativeSessionTest, PromptSettlesTheTypedTextAndThePageFunctionsRunInOrder) {
  Result(At({{"id", 1}, {"op", "create"}, {"plugin", "ArdoPassword"}}));
  // Assigned as focus, blur, enter, which is not the order expected below, so the list of calls
  // reflects the editing and not the assignments.
  for (const char* property : {"OnEditFocus", "OnEditBlur", "OnEditEnterKeyUp"}) {
    Result(At({{"op", "set"}, {"property", property}, {"value", std::string("on") + property}}));
  }
  window_.typed = "Tr0ub4dor&3";
  EXPECT_EQ(Result(At({{"op", "call"}, {"method", "Prompt"}})), 1);
  EXPECT_EQ(window_.asked_for, std::vector<std::string>{"http://127.0.0.1:8765"});
  // The scripted window delivers the start of editing and the Return key; the blur at the end
  // comes from Prompt itself, after Ask has returned.
  EXPECT_EQ(PageCalls(),
            (std::vector<std::string>{"onOnEditFocus", "onOnEditEnterKeyUp", "onOnEditBlur"}));
  EXPECT_EQ(events_[0]["tab"], 1);
  EXPECT_EQ(events_[0]["element"], "pwd");

  Result(At({{"op", "call"}, {"method", "SetSalt"}, {"args", {"00AB"}}}));
  // The salt "00AB" stands for two bytes, which are hashed ahead of the password. The explicit
  // length 2 keeps the leading zero byte in the expected input.
  EXPECT_EQ(Result(At({{"op", "call"}, {"method", "GetSha1Value"}})),
            Sha1Hex(std::string("\x00\xAB", 2) + "Tr0ub4dor&3"));
  // The typed password has 11 characters, held above the low 16 bits: 720896, plus 30 for the four
  // flags, makes 720926.
  EXPECT_EQ(Result(At({{"op", "call"}, {"method", "GetInputInfo"}})), (11 << 16) | 2 | 4 | 8 | 16);
}

TEST_F(NativeSessionTest, CancellingThePromptLeavesTheBoxEmpty) {
  Result(At({{"op", "create"}, {"plugin", "ArdoPassword"}}));
  window_.typed = "first";
  // Settles a text first, so the cancel below has something old to remove as well as the new
  // typing.
  Result(At({{"op", "call"}, {"method", "Prompt"}}));
  window_.typed = "half-typed";
  window_.outcome = PromptOutcome::kCancelled;
  EXPECT_EQ(Result(At({{"op", "call"}, {"method", "Prompt"}})), 0);
  // Neither "half-typed" nor the earlier "first" is left in the box.
  EXPECT_EQ(Result(At({{"op", "call"}, {"method", "GetInputInfo"}})), 0);

  window_.outcome = PromptOutcome::kUnavailable;
  // With no window to show, the page gets an error, not the 0 of a cancel.
  json reply = Send(At({{"op", "call"}, {"method", "Prompt"}}));
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_NE(reply["error"].get<std::string>().find("no password window"), std::string::npos);
}

// A page that reopens the window as fast as the user cancels it gets a
// refusal instead, for a while; another origin's window still opens.
TEST_F(NativeSessionTest, APageCannotReopenThePasswordWindowAsFastAsTheUserCancelsIt) {
  Result(At({{"op", "create"}, {"plugin", "ArdoPassword"}}));
  Result(At({{"op", "create"}, {"plugin", "ArdoPassword"}}, "other", kAlsoAllowed));
  json prompt = At({{"op", "call"}, {"method", "Prompt"}});
  json other_prompt = At({{"op", "call"}, {"method", "Prompt"}}, "other", kAlsoAllowed);
  window_.outcome = PromptOutcome::kCancelled;
  // Three cancels in a row are still ordinary replies with 0; it is the fourth request that is
  // refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Result(prompt), 0);
  json refused = Send(prompt);
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_NE(refused["error"].get<std::string>().find("cancelled"), std::string::npos)
      << refused.dump();
  // Still three: the refusal came without the window being asked.
  EXPECT_EQ(window_.asked_for.size(), 3u);
  // Cancels are counted by origin, so the other site's first prompt goes through, although its
  // element is in the same document.
  EXPECT_EQ(Result(other_prompt), 0);
  EXPECT_EQ(window_.asked_for.size(), 4u);

  // Just past the minute that the refusal names.
  now_ += std::chrono::seconds(61);
  window_.outcome = PromptOutcome::kSettled;
  window_.typed = "back";
  EXPECT_EQ(Result(prompt), 1);
  EXPECT_EQ(window_.asked_for.size(), 5u);
}

TEST_F(NativeSessionTest, OnlyAllowedOriginsGetObjectsAndAnObjectAnswersOnlyItsOrigin) {
  EXPECT_EQ(Result({{"op", "allowed"}, {"origin", kAllowed}}), true);
  // Several of these are near misses of kAllowed: another port, an added path, a trailing space.
  for (const char* origin : {"http://127.0.0.1:8766", "null", "http://127.0.0.1:8765/path",
                             "file:///etc/passwd", "http://127.0.0.1:8765 ", ""}) {
    EXPECT_EQ(Result({{"op", "allowed"}, {"origin", origin}}), false) << origin;
    json reply = Send(At({{"op", "create"}, {"plugin", "ArdoCertificate"}}, "cert", origin));
    EXPECT_FALSE(reply["ok"].get<bool>()) << origin;
  }
  // The refused create requests left no objects behind.
  EXPECT_EQ(session_.element_count(), 0u);

  Result(At({{"op", "create"}, {"plugin", "ArdoCertificate"}}, "cert"));
  json base64 = At({{"op", "call"}, {"method", "Base64Encode"}, {"args", {"hi"}}}, "cert");
  EXPECT_TRUE(Send(base64)["ok"].get<bool>());
  base64["origin"] = "http://127.0.0.1:8766";
  EXPECT_FALSE(Send(base64)["ok"].get<bool>());
}

TEST_F(NativeSessionTest, ObjectsGoWithTheirDocumentAndTabAndStayApartAcrossTabs) {
  Result(At({{"op", "create"}, {"plugin", "ArdoPassword"}}));
  // Same frame, document and element name as the first object; only the tab sets the two apart.
  json other_tab = At({{"op", "create"}, {"plugin", "ArdoPassword"}});
  other_tab["tab"] = 2;
  Result(other_tab);
  window_.typed = "tab one";
  Result(At({{"op", "call"}, {"method", "Prompt"}}));
  json info_two = other_tab;
  info_two["op"] = "call";
  info_two["method"] = "GetInputInfo";
  EXPECT_EQ(Result(info_two), 0);  // the other tab's box is its own

  // Replaces "d1" in tab 1, so its object goes, while the one in tab 2 also belongs to a "d1" and
  // stays.
  Result({{"op", "documentShown"}, {"tab", 1}, {"frame", 0}, {"document", "d2"}});
  EXPECT_FALSE(Send(At({{"op", "call"}, {"method", "GetInputInfo"}}))["ok"].get<bool>());
  EXPECT_EQ(session_.element_count(), 1u);
  Result({{"op", "tabClosed"}, {"tab", 2}});
  EXPECT_EQ(session_.element_count(), 0u);
}

TEST_F(NativeSessionTest, BadMessagesGetAReasonAndPagesCannotHoardObjects) {
  // In turn: no JSON, JSON that is not an object, an unknown op, and 80 open brackets where
  // nesting may go to 64.
  for (const std::string& bad : {std::string("not json"), std::string("[1]"),
                                 std::string(R"({"op":"fly"})"), std::string(80, '[')}) {
    json reply = session_.HandleMessage(bad);
    EXPECT_FALSE(reply["ok"].get<bool>()) << bad;
    EXPECT_TRUE(reply["error"].is_string());
  }
  json missing_tab = At({{"id", 7}, {"op", "create"}, {"plugin", "ArdoPassword"}});
  missing_tab.erase("tab");
  json reply = Send(missing_tab);
  // The id comes back even though the address was refused.
  EXPECT_EQ(reply["id"], 7);
  EXPECT_FALSE(reply["ok"].get<bool>());

  size_t made = 0;
  // Makes 35 attempts in one document, of which 32 may succeed. Send is used, since the last three
  // are meant to fail.
  for (size_t i = 0; i < NativeSession::kMaxElementsPerDocument + 3; ++i) {
    std::string name = "e";
    name += std::to_string(i);
    if (Send(At({{"op", "create"}, {"plugin", "ArdoCertificate"}}, name.c_str()))["ok"].get<bool>())
      ++made;
  }
  EXPECT_EQ(made, NativeSession::kMaxElementsPerDocument);
}

TEST_F(NativeSessionTest, OneSiteCannotTakeEveryObjectFromTheOthers) {
  // One site's page makes as many objects as it can, in as many documents
  // as it likes.
  auto create = [this](const char* origin, int document, size_t element) {
    json message = At({{"op", "create"}, {"plugin", "ArdoCertificate"}}, "e", origin);
    message["document"] = "d" + std::to_string(document);
    message["element"] = "e" + std::to_string(element);
    return Send(message)["ok"].get<bool>();
  };
  // 16 documents of 32 make 512 attempts, and no document asks for more than its own limit. The
  // limit per origin is what stops the site, at 128, when its first four documents are full.
  size_t made = 0;
  for (int document = 0; document < 16; ++document) {
    for (size_t element = 0; element < NativeSession::kMaxElementsPerDocument; ++element) {
      if (create(kAllowed, document, element)) ++made;
    }
  }
  EXPECT_EQ(made, NativeSession::kMaxElementsPerOrigin);
  // Half of the session's 256 places are still free, so the other origin's first object fits.
  EXPECT_TRUE(create(kAlsoAllowed, 100, 0)) << "another site still makes its objects";
}

}  // namespace
}  // namespace ardo::native_host
