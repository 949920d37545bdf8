#include "password/control/ardo_password.h"
#include "password/control/password_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace ardo::password {
namespace {

// Stands in for the page's global object and keeps the names of the called functions in call
// order, so a test can check both which calls came and their sequence.
class RecordingWindow : public host::WebScriptObject {
 public:
  void callWebScriptMethod(std::string_view name,
                           const std::vector<host::ScriptValue>* arguments) override {
    calls.emplace_back(name);
    // A null list, not an empty one, is what the box passes.
    EXPECT_EQ(arguments, nullptr) << "page functions are called without arguments";
  }
  std::vector<std::string> calls;
};

// An element as a host makes it: arguments with a container, the factory,
// then initialisation.
class PasswordElement : public ::testing::Test {
 protected:
  // The arguments are local to the constructor, while the container they point to is a member and
  // outlives the plug-in.
  explicit PasswordElement(bool with_container = true) {
    host::PluginArguments arguments;
    arguments.setObjectForKey("width", std::string("200"));
    if (with_container)
      arguments.setObjectForKey(std::string(host::WebPlugInContainerKey), &container);
    plugin = ArdoPassword::plugInViewWithArguments(arguments);
    // Needed before box() is used: passwordField() is null until the view resource has been
    // loaded.
    plugin->webPlugInInitialize();
  }
  ArdoSecureTextField& box() { return *plugin->passwordField(); }
  // Replaces the whole text, so successive calls in one test do not add up.
  void type(const std::string& text) { box().userReplacesText(text); }

  // The order of these members matters. Each page object is built from the one above it, and
  // plugin, declared last, is destroyed first, while the page view its box points to still exists.
  RecordingWindow window;
  host::WebView view{window};
  host::WebFrame frame{view};
  host::WebPlugInContainer container{frame};
  std::unique_ptr<ArdoPassword> plugin;
};

TEST_F(PasswordElement, StartsWithTheDocumentedDefaults) {
  EXPECT_EQ(plugin->Mode(), 1u);
  EXPECT_EQ(plugin->Version(), 1203u);
  EXPECT_EQ(plugin->OnEditFocus(), "");
  EXPECT_EQ(plugin->OnEditBlur(), "");
  EXPECT_EQ(plugin->OnEditEnterKeyUp(), "");
  // An empty box has length 0 and no character class, so both halves of the result are 0.
  EXPECT_EQ(plugin->GetInputInfo(), 0);
  EXPECT_EQ(plugin->saltLength(), 0);
  EXPECT_EQ(plugin->keyIndex(), 0);
  ASSERT_NE(plugin->passwordField(), nullptr);
  EXPECT_EQ(plugin->frame(), (appkit::NSRect{0, 0, 200, 24}));
  // The one direct subview is the panel; the box sits inside the panel.
  EXPECT_EQ(plugin->subviews().size(), 1u);
}

TEST_F(PasswordElement, SaltKeepsThePairsBeforeTheFirstBadOne) {
  struct Case {
    const char* text;
    std::vector<unsigned char> salt;
  };
  // The cases share one object and run in order, so this salt is what the first three must leave
  // in place.
  plugin->SetSalt("0102");
  const std::vector<Case> cases = {
      {"", {0x01, 0x02}},      // nothing decodes: the old salt stays
      {"a", {0x01, 0x02}},     // a single digit
      {"zz01", {0x01, 0x02}},  // the first pair is not hex
      {"abCD", {0xAB, 0xCD}},  // either case
      {"AbcdXY12", {0xAB, 0xCD}}, {"fe1", {0xFE}},
  };
  for (const auto& c : cases) {
    plugin->SetSalt(c.text);
    // Copies only saltLength() bytes, so leftovers of a longer earlier salt in the fixed array do
    // not count.
    std::vector<unsigned char> salt(plugin->saltData(), plugin->saltData() + plugin->saltLength());
    EXPECT_EQ(salt, c.salt) << c.text;
  }
  // 60 distinct bytes as 120 digits, then more: only the first 112 digits count.
  std::string long_text;
  // Byte i has the value i, for example 26 as "1a", so a shifted or swapped digit shows up as a
  // wrong value at its index.
  for (int i = 0; i < 60; ++i) {
    long_text += "0123456789ABCDEF"[i / 16];
    long_text += "0123456789abcdef"[i % 16];
  }
  // Brings the text to 220 digits, far past the 112 that are used.
  long_text += std::string(100, '7');
  plugin->SetSalt(long_text.c_str());
  ASSERT_EQ(plugin->saltLength(), 56) << "112 digits give the whole 56-byte salt";
  for (int i = 0; i < 56; ++i) EXPECT_EQ(plugin->saltData()[i], i) << i;
  plugin->SetSalt(nullptr);
  EXPECT_EQ(plugin->saltLength(), 56) << "no text changes nothing";
}

// The upper 16 bits hold the length and the lower ones a flag for each class present: 1 control, 2
// digit, 4 upper case, 8 lower case, 16 punctuation, 32 space, 64 for bytes such as 0xA0. "Ab1!"
// gives 4 * 65536 + 30 = 262174. "123" gives 2 and not 6 in the lower half, because a flag is set
// once however often its class occurs. The 200-character case counts as 127, the most a 128-byte
// buffer can hold beside its terminator.
TEST_F(PasswordElement, InputInfoReportsLengthAndCharacterClasses) {
  struct Case {
    std::string password;
    int32_t info;
  };
  const std::vector<Case> cases = {
      {" ", 65536 + 32},
      {"123", 3 * 65536 + 2},
      {"Ab1!", 4 * 65536 + 4 + 8 + 2 + 16},
      {"\x9f", 65536 + 1},
      {"\xa0", 65536 + 64},
      {"\x7f", 65536 + 1},
      {"\x01~", 2 * 65536 + 1 + 16},
      {std::string(200, 'x'), 127 * 65536 + 8},
  };
  for (const auto& c : cases) {
    type(c.password);
    EXPECT_EQ(plugin->GetInputInfo(), c.info) << c.password;
  }
}

TEST_F(PasswordElement, PasswordReadsAtMost127BytesZeroFilled) {
  type(std::string(130, 'p'));
  char buffer[128];
  // Filled with 'x' so that a byte GetPassword fails to write cannot pass for a zero.
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  plugin->GetPassword(buffer, 128);
  EXPECT_EQ(std::string(buffer), std::string(127, 'p'));
  // A short password after a long one shows that the rest of the buffer is zeroed, not merely
  // terminated at index 2.
  type("ab");
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  plugin->GetPassword(buffer, 128);
  EXPECT_STREQ(buffer, "ab");
  for (int i = 2; i < 128; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST_F(PasswordElement, AnOperationsCopyOfThePasswordIsWipedWhenItEnds) {
  type("copy-to-wipe");
  // The buffer lives in storage of the test's own, so its bytes can be read
  // after the destructor has run.
  alignas(PasswordBuffer) unsigned char storage[sizeof(PasswordBuffer)];
  auto* copy = new (storage) PasswordBuffer(*plugin);
  // Proves the text really was in the storage; without this the check for zeros could pass on a
  // buffer that never held it.
  ASSERT_EQ(std::string(copy->bytes().begin(), copy->bytes().end()), "copy-to-wipe");
  // An object made by placement new is ended by an explicit destructor call, which leaves the
  // storage itself in place to be read.
  copy->~PasswordBuffer();
  // Every byte of the object can be expected to be zero because the wiped buffer is its only
  // member.
  EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char byte) {
    return byte == 0;
  })) << "the operation's copy of the password was left in memory";
}

TEST_F(PasswordElement, ClearTextEmptiesTheBox) {
  type("secret");
  plugin->ClearText();
  EXPECT_STREQ(box().stringValue(), "");
  EXPECT_EQ(plugin->GetInputInfo(), 0);
}

TEST_F(PasswordElement, BoxCallsThePageFunctionsNamedByTheProperties) {
  // Both handlers return true whether or not a page function is named, so the page cannot keep the
  // user from starting or leaving the box.
  EXPECT_TRUE(box().userBeginsEditing());
  EXPECT_TRUE(box().userEndsEditing());
  EXPECT_TRUE(window.calls.empty()) << "empty names call nothing";

  // Set after initialisation, so the names must reach a box that already exists.
  plugin->setOnEditFocus("onFocus");
  plugin->setOnEditBlur("onBlur");
  plugin->setOnEditEnterKeyUp("onEnter");
  EXPECT_TRUE(box().userBeginsEditing());
  // Of these four releases only the two of Return count, which is why "onEnter" is expected twice.
  box().userReleasesKey(appkit::kKeyCodeKeypadEnter);
  box().userReleasesKey(0);
  box().userReleasesKey(appkit::kKeyCodeReturn);
  box().userReleasesKey(appkit::kKeyCodeReturn);
  EXPECT_TRUE(box().userEndsEditing());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"onFocus", "onEnter", "onEnter", "onBlur"}));

  window.calls.clear();
  plugin->setOnEditFocus("");
  box().userBeginsEditing();
  EXPECT_TRUE(window.calls.empty()) << "assigning \"\" stops the begin-of-editing calls";
  EXPECT_EQ(plugin->OnEditFocus(), "");
}

// Unlike the focus and blur handlers, keyUp passes an empty name on to the page.
TEST_F(PasswordElement, ReturnCallsThePageEvenWithoutAName) {
  box().userReleasesKey(appkit::kKeyCodeReturn);
  EXPECT_EQ(window.calls, std::vector<std::string>{""}) << "the name is not tested for emptiness";
}

// TEST_F needs a fixture with a default constructor, so the variant without a container is a
// subclass that passes false.
class PasswordElementWithoutContainer : public PasswordElement {
 protected:
  PasswordElementWithoutContainer() : PasswordElement(false) {}
};

// Without a container the box has no page view, and callPage returns before it looks for a window.
// Even Return, which does not test its name, then calls nothing.
TEST_F(PasswordElementWithoutContainer, EventsReachNoPageAndDoNotFail) {
  plugin->setOnEditFocus("onFocus");
  plugin->setOnEditEnterKeyUp("onEnter");
  EXPECT_TRUE(box().userBeginsEditing());
  box().userReleasesKey(appkit::kKeyCodeReturn);
  EXPECT_TRUE(box().userEndsEditing());
  EXPECT_TRUE(window.calls.empty());
}

TEST(ArdoPasswordExposure, TablesHoldExactlyTheElevenMethodsAndFiveProperties) {
  const auto& script = ArdoPassword::scriptClass();
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"SetSalt:", "SetSalt"},
      {"GetSha1Value", "GetSha1Value"},
      {"GetSha1Value2", "GetSha1Value2"},
      {"GetSha1Value3", "GetSha1Value3"},
      {"GetRsaPassword", "GetRsaPassword"},
      {"GetRsaPassword2", "GetRsaPassword2"},
      {"GetRsaPassword3", "GetRsaPassword3"},
      {"SelectRsaKey:", "SelectRsaKey"},
      {"GetInputInfo", "GetInputInfo"},
      {"SetEditFocus", "SetEditFocus"},
      {"ClearText", "ClearText"},
  };
  ASSERT_EQ(script.methods.size(), methods.size());
  // Compared by index, so this list must follow the order of the table as well as its contents.
  for (size_t i = 0; i < methods.size(); ++i) {
    const auto& [selector, name] = methods[i];
    EXPECT_EQ(script.methods[i].selector, selector);
    EXPECT_FALSE(script.isSelectorExcludedFromWebScript(selector)) << selector;
    EXPECT_EQ(script.webScriptNameForSelector(selector), name) << selector;
    // Near misses are other selectors: compared in full and case-sensitively.
    std::vector<std::string> near_misses = {selector + ":", selector + " ", "x" + selector,
                                            selector.substr(0, selector.size() - 1)};
    std::string lower = selector;
    // Works because each selector starts with an upper-case letter: 'S' becomes 's'.
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    near_misses.push_back(lower);
    for (const auto& miss : near_misses) {
      // Dropping the last character of "GetSha1Value2" gives "GetSha1Value", itself an exposed
      // method, so such a miss is skipped.
      if (std::ranges::count(methods, miss, &std::pair<std::string, std::string>::first)) continue;
      EXPECT_TRUE(script.isSelectorExcludedFromWebScript(miss)) << miss;
      EXPECT_FALSE(script.webScriptNameForSelector(miss).has_value()) << miss;
    }
  }
  const std::vector<std::string> keys = {"Mode", "Version", "OnEditFocus", "OnEditBlur",
                                         "OnEditEnterKeyUp"};
  ASSERT_EQ(script.properties.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(script.properties[i].key, keys[i]);
    EXPECT_FALSE(script.isKeyExcludedFromWebScript(keys[i].c_str())) << keys[i];
    // The first two keys, Mode and Version, are read-only.
    EXPECT_EQ(script.properties[i].set == nullptr, i < 2) << "only the three names have setters";
    // For "Mode" these are "Modex", "ode", "M", "Mode " and " Mode"; none of the variants equals
    // another exposed key.
    for (const auto& miss :
         {keys[i] + "x", keys[i].substr(1), keys[i].substr(0, 1), keys[i] + " ", " " + keys[i]}) {
      EXPECT_TRUE(script.isKeyExcludedFromWebScript(miss.c_str())) << miss;
    }
  }
  EXPECT_TRUE(script.isKeyExcludedFromWebScript(nullptr));
}

TEST(ArdoPasswordExposure, ShowsExactlyTheScriptTables) {
  const auto& script = ArdoPassword::scriptClass();
  for (const char* selector : {"SetSalt:", "GetInputInfo", "SetEditFocus", "ClearText"}) {
    EXPECT_FALSE(script.isSelectorExcludedFromWebScript(selector)) << selector;
  }
  EXPECT_EQ(script.webScriptNameForSelector("SetSalt:"), "SetSalt");
  // "SetSalt" is listed because it is the script name and not a selector; the selector includes
  // the colon.
  for (const char* selector : {"GetPassword:andLen:", "dealloc",
                               "initWithArguments:", "setSalt:", "SetSalt", "awakeFromNib"}) {
    EXPECT_TRUE(script.isSelectorExcludedFromWebScript(selector)) << selector;
    EXPECT_FALSE(script.webScriptNameForSelector(selector).has_value()) << selector;
  }
  for (const char* key : {"Mode", "Version", "OnEditFocus", "OnEditBlur", "OnEditEnterKeyUp"}) {
    EXPECT_FALSE(script.isKeyExcludedFromWebScript(key)) << key;
  }
  // Covers a change of case, one character too many or too few, private field names, and the empty
  // key.
  for (const char* key : {"mode", "Versions", "Versio", "m_bSaltData", "textPasswordField", ""}) {
    EXPECT_TRUE(script.isKeyExcludedFromWebScript(key)) << key;
  }
}

// Every method of the table is called on two texts of the same length and
// classes: a result that tells them apart (or that is different on each
// call, as an envelope's is) must carry the "reads" mark, a method that
// changes the text the "changes" mark, and no other method may carry either.
// A method added to the table without its mark fails here.
TEST(ArdoPasswordExposure, EveryMethodThatReadsOrChangesThePasswordIsMarked) {
  using host::PasswordUse;
  const auto& script = ArdoPassword::scriptClass();
  // A string, then a number, for each parameter: the first that converts.
  auto call = [](const host::ScriptMethod<ArdoPassword>& method, ArdoPassword& plugin) {
    size_t parameters = static_cast<size_t>(std::ranges::count(method.selector, ':'));
    host::ScriptValue result;
    for (const host::ScriptValue& argument :
         {host::ScriptValue{std::string("0102")}, host::ScriptValue{int32_t{1}}}) {
      std::vector<host::ScriptValue> arguments(parameters, argument);
      if (method.invoke(plugin, arguments, result) == host::CallStatus::ok) return result;
    }
    ADD_FAILURE() << method.selector << " takes neither text nor numbers";
    return result;
  };
  struct Outcome {
    host::ScriptValue result;
    std::string text_after;
  };
  auto run = [&](const host::ScriptMethod<ArdoPassword>& method, const char* typed) {
    host::PluginArguments arguments;
    auto plugin = ArdoPassword::plugInViewWithArguments(arguments);
    plugin->webPlugInInitialize();
    plugin->SetSalt("0102");
    plugin->passwordField()->userReplacesText(typed);
    host::ScriptValue result = call(method, *plugin);
    return Outcome{result, plugin->passwordField()->stringValue()};
  };
  for (const auto& method : script.methods) {
    // Same length, same classes: only the characters themselves differ.
    Outcome first = run(method, "Tr0ub4d&");
    Outcome again = run(method, "Tr0ub4d&");
    Outcome other = run(method, "Pa5sw0r#");
    bool reads = first.result != other.result || first.result != again.result;
    bool changes = first.text_after != "Tr0ub4d&";
    auto mark = static_cast<unsigned>(method.password_use);
    EXPECT_EQ((mark & static_cast<unsigned>(PasswordUse::reads)) != 0, reads) << method.selector;
    EXPECT_EQ((mark & static_cast<unsigned>(PasswordUse::changes)) != 0, changes)
        << method.selector;
    EXPECT_EQ(script.passwordUse(method.selector), method.password_use) << method.selector;
  }
  EXPECT_EQ(script.passwordUse("GetPassword:andLen:"), PasswordUse::none);
}

}  // namespace
}  // namespace ardo::password
