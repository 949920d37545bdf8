// The plug-in host against the real password bundle, with a recording UI.
#include "programs/ardo-browser/plugin_host.h"

#include <gtest/gtest.h>

#include <functional>

namespace ardo::browser {
namespace {

// The recording UI knows this one page, so kPage + 1 serves as a page that no view shows. In the
// same way kConnection + 1 stands for a second web process.
constexpr uint64_t kPage = 5;
constexpr uint64_t kConnection = 1;

// Stands in for the windowing side: it appends what the host asks for to public vectors that the
// tests read back, and answers the host's questions from fields that a test may change between
// calls. No main loop runs, so effects can be checked as soon as a host call returns.
class RecordingUi : public HostUi {
 public:
  bool HasPage(uint64_t page_id) override { return page_id == kPage; }
  // The expected origin is ignored, so no navigation under way is imitated: the answer is
  // shown_uri at once, and a test changes that field to make the view disagree with the web
  // process.
  std::optional<std::string> CommittedUri(uint64_t page_id, const Origin&) override {
    if (!HasPage(page_id)) return std::nullopt;
    return shown_uri;
  }
  void CallPageFunction(uint64_t, const Origin&, const std::string& name) override {
    page_calls.push_back(name);
    // Runs the hook inside the host's own call, which lets a test send a user event while the
    // bundle is still busy.
    if (on_page_call) on_page_call();
  }
  void CreateBox(uint64_t element_id, uint64_t) override { boxes.push_back(element_id); }
  void DestroyBox(uint64_t element_id) override { destroyed.push_back(element_id); }
  void SetBoxText(uint64_t, const char* text) override { box_texts.emplace_back(text); }
  void PlaceBox(uint64_t, const ipc::Geometry& geometry) override { placed.push_back(geometry); }
  void FocusBox(uint64_t element_id) override { focused.push_back(element_id); }
  BoxText BoxTextState(uint64_t) override { return box_text; }
  int PromptSecret(uint64_t, const std::string&, const ardo_secret_prompt&, char*,
                   size_t) override {
    // Answers as a user who declines, leaving the buffer untouched.
    return -1;
  }
  ardo_approval ApproveSignature(uint64_t, const ardo_signature_request&) override {
    return ARDO_APPROVAL_UNAVAILABLE;
  }
  void Log(const std::string& line) override { log.push_back(line); }

  std::vector<std::string> page_calls, box_texts, log;
  std::vector<uint64_t> boxes, destroyed, focused;
  std::vector<ipc::Geometry> placed;
  std::function<void()> on_page_call;
  // By default the view agrees with the address Bind() sends, so a plain Bind() passes the origin
  // check.
  std::string shown_uri = "http://127.0.0.1:8000/pay";
  BoxText box_text = BoxText::kSettled;
};

// Builds a string value, used both as an argument and as the expected value that a reply is
// compared with.
ipc::Value Text(const char* text) {
  ipc::Value value;
  value.kind = ipc::ValueKind::kString;
  value.text = text;
  return value;
}

// Each test gets a new host with the real bundles from the build's output folder and one allowed
// origin. The helpers play the web process: Bind() returns the reply that names the element, and
// the others take that reply to address it. ui_ must stay declared before host_: the host is given
// its address on construction and is destroyed first.
class PluginHostTest : public ::testing::Test {
 protected:
  PluginHostTest() : host_(&ui_, MakeAllowList()) { host_.LoadBundles(ARDO_PLUGIN_OUTPUT_DIR); }

  static AllowList MakeAllowList() {
    AllowList list;
    // The port is part of the origin, so 8001 and 9000 on the same host count as other sites in
    // the tests below.
    list.Add(*ParseOrigin("http://127.0.0.1:8000"));
    return list;
  }

  // Each successful call makes a new element, even for the same page and address. The dereference
  // relies on a bind request having a reply, also when it is refused.
  ipc::Reply Bind(const char* uri = "http://127.0.0.1:8000/pay", uint64_t page = kPage) {
    return *host_.Handle(kConnection,
                         ipc::Bind{page, uri, "application/x-ardo-password", {{"width", "200"}}});
  }
  // Requests name a method by its index in the list the bind reply carried, so the script name is
  // looked up there. An unknown name records a test failure and yields index 0, so the test goes
  // on but is already marked as failed.
  size_t Method(const ipc::Reply& bound, const std::string& name) {
    for (size_t i = 0; i < bound.methods.size(); ++i) {
      if (bound.methods[i] == name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  size_t Property(const ipc::Reply& bound, const std::string& name) {
    for (size_t i = 0; i < bound.properties.size(); ++i) {
      if (bound.properties[i] == name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  // Passing another connection sends the same element id from a different web process, which the
  // host must not accept.
  ipc::Reply Call(const ipc::Reply& bound, const std::string& method,
                  std::vector<ipc::Value> arguments = {}, uint64_t connection = kConnection) {
    return *host_.Handle(connection,
                         ipc::Invoke{bound.element_id, static_cast<uint32_t>(Method(bound, method)),
                                     std::move(arguments)});
  }
  void SetName(const ipc::Reply& bound, const std::string& key, const char* name) {
    auto reply = host_.Handle(
        kConnection, ipc::SetProperty{bound.element_id, static_cast<uint32_t>(Property(bound, key)),
                                      Text(name)});
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(reply->status, ipc::CallStatus::kOk);
  }

  RecordingUi ui_;
  PluginHost host_;
};

// Each of the first three binds breaks one condition: a port that is not allowed, an address that
// is not http, and a page without a view. None of them may leave a box behind.
TEST_F(PluginHostTest, BindsOnlyAllowedOriginsOfShownPages) {
  EXPECT_EQ(Bind("http://127.0.0.1:8001/pay").status, ipc::CallStatus::kRefused);
  EXPECT_EQ(Bind("file:///tmp/pay.html").status, ipc::CallStatus::kRefused);
  EXPECT_EQ(Bind("http://127.0.0.1:8000/pay", kPage + 1).status, ipc::CallStatus::kRefused);
  EXPECT_TRUE(ui_.boxes.empty());
  // Looks for the refusal in any logged line, so the test does not depend on how many other lines
  // the host writes.
  bool logged = false;
  for (const auto& line : ui_.log) {
    logged =
        logged || line.find("http://127.0.0.1:8001 is not in the allow-list") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The web process's word against the view's: both must name the origin.
  ui_.shown_uri = "http://127.0.0.1:8001/pay";
  EXPECT_EQ(Bind("http://127.0.0.1:8000/pay").status, ipc::CallStatus::kRefused);
  ui_.shown_uri = "about:blank";
  EXPECT_EQ(Bind("http://127.0.0.1:8000/pay").status, ipc::CallStatus::kRefused);
  // Path, query and fragment differ from the bound address, yet the bind succeeds: only the
  // origins are compared.
  ui_.shown_uri = "http://127.0.0.1:8000/other?x#y";
  EXPECT_EQ(Bind("http://127.0.0.1:8000/pay").status, ipc::CallStatus::kOk);
  // The successful bind above made a box; forgetting it lets the last check of this test expect
  // exactly one.
  ui_.boxes.clear();
  // Page and origin are acceptable here, so the status comes from the MIME type alone.
  auto unknown = host_.Handle(
      kConnection, ipc::Bind{kPage, "http://127.0.0.1:8000/", "application/x-other", {}});
  EXPECT_EQ(unknown->status, ipc::CallStatus::kNoPlugin);

  auto bound = Bind();
  ASSERT_EQ(bound.status, ipc::CallStatus::kOk);
  EXPECT_EQ(bound.plugin_name, "ArdoPassword");
  EXPECT_TRUE(bound.has_box);
  EXPECT_EQ(bound.methods.size(), 11u);
  EXPECT_EQ(bound.properties.size(), 5u);
  // The box carries the same id as the element in the reply, which is how later user events find
  // their plug-in object.
  EXPECT_EQ(ui_.boxes, std::vector<uint64_t>{bound.element_id});
}

// Follows user events into the plug-in and out again as page calls. The page's function names are
// set first, since the plug-in calls whatever name its property holds.
TEST_F(PluginHostTest, BoxEventsReachThePluginAndItsPageFunctions) {
  auto bound = Bind();
  SetName(bound, "OnEditFocus", "focused");
  SetName(bound, "OnEditEnterKeyUp", "entered");
  host_.UserEvent(bound.element_id, ARDO_USER_BEGIN_EDITING);
  host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "ab1");
  host_.UserEvent(bound.element_id, ARDO_USER_KEY_UP, {}, 76);  // keypad Enter: nothing
  host_.UserEvent(bound.element_id, ARDO_USER_KEY_UP, {}, 36);
  EXPECT_EQ(ui_.page_calls, (std::vector<std::string>{"focused", "entered"}));
  auto info = Call(bound, "GetInputInfo");
  ASSERT_EQ(info.status, ipc::CallStatus::kOk);
  // The count of characters stands above the low 16 bits and the character classes below: "ab1"
  // gives 3 * 65536, plus 2 for the digit and 8 for the lower-case letters, 196618 in all.
  EXPECT_EQ(info.value.int32, 3 * 65536 + 2 + 8);

  // Clearing must reach both sides: the visible box is given an empty text, and the plug-in's own
  // count drops to 0.
  Call(bound, "ClearText");
  EXPECT_EQ(ui_.box_texts, std::vector<std::string>{""});
  EXPECT_EQ(Call(bound, "GetInputInfo").value.int32, 0);
}

TEST_F(PluginHostTest, DigestsAndEnvelopesAnswerOnlySettledText) {
  auto bound = Bind();
  Call(bound, "SetSalt", {Text("0102")});
  host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "abc");
  // The gated methods are the ones the bundle marks, whatever their names.
  std::vector<std::string> reads;
  // Opens the bundle a second time, beside the host's copy, only to read the marks on its methods.
  auto bundle = programs::LoadedBundle::Open(
      std::filesystem::path(ARDO_PLUGIN_OUTPUT_DIR) / "ArdoPassword.so", nullptr, nullptr);
  ASSERT_NE(bundle, nullptr);
  for (const auto& method : bundle->methods()) {
    if ((method.password_use & ARDO_PASSWORD_READS) != 0) reads.push_back(method.script_name);
  }
  // Keeps the loops below from passing without having called anything, should the marks get lost.
  EXPECT_EQ(reads.size(), 6u);
  for (BoxText state : {BoxText::kUnsettled, BoxText::kTyping}) {
    ui_.box_text = state;
    for (const auto& method : reads) {
      auto reply = Call(bound, method.c_str());
      EXPECT_EQ(reply.status, ipc::CallStatus::kOk) << method;
      // A withheld read looks like a success with an empty string; the status does not tell the
      // page that the text is unsettled.
      EXPECT_EQ(reply.value, Text("")) << method;
    }
    // Length and classes stay live (strength meters).
    EXPECT_EQ(Call(bound, "GetInputInfo").value.int32, 3 * 65536 + 8);
  }
  ui_.box_text = BoxText::kSettled;
  // The same text is still in the plug-in, so settling alone opens the reads. A SHA-1 digest is 20
  // bytes, hence 40 hex digits.
  EXPECT_EQ(Call(bound, "GetSha1Value").value.text.size(), 40u);
  EXPECT_EQ(Call(bound, "GetRsaPassword").value.text.size(), 256u);
}

// ClearText depends on the box state too. While the user types it reports success but changes
// neither the plug-in's text nor the box, so the two stay in step.
TEST_F(PluginHostTest, ClearTextWhileTheUserTypesDoesNothing) {
  auto bound = Bind();
  host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "abc");
  ui_.box_text = BoxText::kTyping;
  EXPECT_EQ(Call(bound, "ClearText").status, ipc::CallStatus::kOk);
  EXPECT_EQ(Call(bound, "GetInputInfo").value.int32, 3 * 65536 + 8);
  EXPECT_TRUE(ui_.box_texts.empty());
  // Settled, or typed into a box the keyboard has left: cleared as asked.
  for (BoxText state : {BoxText::kSettled, BoxText::kUnsettled}) {
    // Typed anew in each round, because the round before has emptied the text; otherwise the count
    // of 0 would prove nothing.
    host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "abc");
    ui_.box_text = state;
    Call(bound, "ClearText");
    EXPECT_EQ(Call(bound, "GetInputInfo").value.int32, 0);
  }
  // One empty text for each of the two states, and none from the call made while typing.
  EXPECT_EQ(ui_.box_texts, (std::vector<std::string>{"", ""}));
}

// The first commit changes only the path and keeps the element. The second has no origin at all
// but belongs to another page, so it must not touch this one. The third differs in its port and
// ends the element and its box.
TEST_F(PluginHostTest, ACommittedDocumentOfAnotherOriginEndsThePagesObjects) {
  auto bound = Bind();
  host_.PageCommitted(kPage, ParseOrigin("http://127.0.0.1:8000/next"));
  EXPECT_EQ(host_.ElementCount(), 1u);
  host_.PageCommitted(kPage + 1, std::nullopt);
  EXPECT_EQ(host_.ElementCount(), 1u);
  host_.PageCommitted(kPage, ParseOrigin("http://127.0.0.1:9000/"));
  EXPECT_EQ(host_.ElementCount(), 0u);
  EXPECT_EQ(ui_.destroyed, std::vector<uint64_t>{bound.element_id});
}

TEST_F(PluginHostTest, EventsDuringABundleCallWaitForItsEnd) {
  auto bound = Bind();
  SetName(bound, "OnEditEnterKeyUp", "entered");
  // The page call happens inside the key-up event: a text change then must
  // not run inside the plug-in, only after it.
  ui_.on_page_call = [&] {
    EXPECT_TRUE(host_.InBundleCall());
    host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "later");
  };
  // The key-up enters the bundle, which calls the page function; the hook then sends the new text,
  // which has to wait in the queue. It is delivered when the key-up's bundle call ends, before
  // this line returns.
  host_.UserEvent(bound.element_id, ARDO_USER_KEY_UP, {}, 36);
  // The hook refers to a local of this test and expects a running bundle call, so it must not stay
  // installed.
  ui_.on_page_call = nullptr;
  EXPECT_FALSE(host_.InBundleCall());
  // "later" has five lower-case letters: 5 * 65536 + 8. The event was thus held back, not dropped.
  EXPECT_EQ(Call(bound, "GetInputInfo").value.int32, 5 * 65536 + 8);
}

TEST_F(PluginHostTest, StatusesOfMisuseAndOfElementsThatAreGone) {
  auto bound = Bind();
  EXPECT_EQ(Call(bound, "GetInputInfo", {Text("extra")}).status, ipc::CallStatus::kArgumentCount);
  // The text "3" is not converted to a number; a value of the wrong kind is refused before the
  // method can use it.
  EXPECT_EQ(Call(bound, "SelectRsaKey", {Text("3")}).status, ipc::CallStatus::kArgumentType);
  EXPECT_EQ(Call(bound, "SelectRsaKey", {ipc::Value{}}).status, ipc::CallStatus::kArgumentType);
  auto version = Property(bound, "Version");
  auto assigned = host_.Handle(
      kConnection, ipc::SetProperty{bound.element_id, static_cast<uint32_t>(version), Text("7")});
  EXPECT_EQ(assigned->status, ipc::CallStatus::kReadOnly);
  // The password plug-in has 11 methods, so index 99 lies past the end and must be answered
  // without being looked up.
  auto beyond = host_.Handle(kConnection, ipc::Invoke{bound.element_id, 99, {}});
  EXPECT_EQ(beyond->status, ipc::CallStatus::kBadRequest);
  // Another web process cannot reach this element.
  EXPECT_EQ(Call(bound, "GetInputInfo", {}, kConnection + 1).status, ipc::CallStatus::kGone);

  host_.Handle(kConnection, ipc::Unbind{bound.element_id});
  EXPECT_EQ(ui_.destroyed, std::vector<uint64_t>{bound.element_id});
  // An element that was unbound and one that belongs to another connection give the same status.
  EXPECT_EQ(Call(bound, "GetInputInfo").status, ipc::CallStatus::kGone);
  host_.UserEvent(bound.element_id, ARDO_USER_SET_TEXT, "x");  // dropped, no failure
}

// Both ways of losing a web process's document are covered: a reset of the page and the end of the
// connection. Each must destroy the boxes along with the elements.
TEST_F(PluginHostTest, NewDocumentsAndLostConnectionsDestroyTheirElements) {
  auto first = Bind();
  auto second = Bind();
  // The page id matches but the connection does not, and both must match for a reset to destroy an
  // element.
  host_.Handle(kConnection + 1, ipc::ResetPage{kPage});  // another process: not its elements
  EXPECT_EQ(host_.ElementCount(), 2u);
  host_.Handle(kConnection, ipc::ResetPage{kPage});
  EXPECT_EQ(host_.ElementCount(), 0u);
  Bind();
  host_.DropConnection(kConnection);
  EXPECT_EQ(host_.ElementCount(), 0u);
  // Two boxes went with the reset and one with the connection.
  EXPECT_EQ(ui_.destroyed.size(), 3u);
  (void)first;
  (void)second;
}

TEST_F(PluginHostTest, GeometryAndFocusGoToTheBoxOfTheirConnection) {
  auto bound = Bind();
  host_.Handle(kConnection, ipc::Geometry{bound.element_id, true, 10, 20, 200, 24});
  // Uses a valid element id from the wrong connection; if the host passed it on, a second entry
  // would appear in placed.
  host_.Handle(kConnection + 1, ipc::Geometry{bound.element_id, true, 0, 0, 1, 1});
  host_.Handle(kConnection, ipc::Focus{bound.element_id});
  // Must stop the test on failure, since the next line reads the first entry.
  ASSERT_EQ(ui_.placed.size(), 1u);
  EXPECT_EQ(ui_.placed[0].y, 20);
  EXPECT_EQ(ui_.focused, std::vector<uint64_t>{bound.element_id});
}

}  // namespace
}  // namespace ardo::browser
