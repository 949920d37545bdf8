// The bundle side of the C interface, driven as a host drives it, with a
// small plug-in class that records what the host made it do.
#include "host/bundle_adapter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/appkit/ns_secure_text_field.h"

namespace ardo::host {
namespace {

// The one list that Probe writes to and the tests read. It lives as long as the process, so
// entries pile up from test to test, and a test that compares the whole list clears it first.
std::vector<std::string>& journal() {
  static std::vector<std::string> entries;
  return entries;
}

// A box that calls the page on every begin of editing, as the password box does.
class ProbeField : public appkit::NSSecureTextField {
 public:
  explicit ProbeField(WebScriptObject* window) : window_(window) {}
  // Editing is allowed whether or not there is a window. No member is read after the page call,
  // during which the page function may destroy the element.
  bool textShouldBeginEditing(appkit::NSText*) override {
    if (window_ != nullptr) window_->callWebScriptMethod("onFocus", nullptr);
    return true;
  }

 private:
  WebScriptObject* window_;
};

class Probe : public appkit::NSView, public WebPlugIn {
 public:
  explicit Probe(const PluginArguments& arguments) {
    WebPlugInContainer* container = arguments.container();
    // The window is looked up once, here, by walking from the container through its frame and
    // view. Without a container the field gets a null window and makes no page call.
    field_ = std::make_unique<ProbeField>(
        container == nullptr ? nullptr : container->webFrame()->webView()->windowScriptObject());
  }
  // Recorded apart from webPlugInDestroy, so a test can see that the hook runs before the object
  // is freed.
  ~Probe() override { journal().push_back("released"); }

  static std::unique_ptr<Probe> plugInViewWithArguments(const PluginArguments& arguments) {
    journal().push_back("factory");
    return std::make_unique<Probe>(arguments);
  }
  // Only declared here: the tables it needs take the addresses of Probe's members, which requires
  // the complete class.
  static const ScriptClass<Probe>& scriptClass();

  void webPlugInInitialize() override { journal().push_back("webPlugInInitialize"); }
  WebPlugIn* objectForWebScript() override {
    journal().push_back("objectForWebScript");
    return this;
  }
  void webPlugInDestroy() override { journal().push_back("webPlugInDestroy"); }
  appkit::NSSecureTextField* passwordField() const { return field_.get(); }

  std::string Echo(const char* text) { return text; }
  int32_t Fail() { throw std::runtime_error("plug-in failure"); }
  uint32_t Count() const { return 7; }

 private:
  std::unique_ptr<ProbeField> field_;
};

const std::array kMethods{bindMethod<&Probe::Echo>("Echo:", "Echo", PasswordUse::reads),
                          bindMethod<&Probe::Fail>("Fail", "Fail")};
const std::array kProperties{bindReadOnlyProperty<&Probe::Count>("Count")};
constexpr std::array<std::string_view, 1> kHiddenSelectors{"Secret:"};
constexpr std::array<std::string_view, 1> kHiddenKeys{"m_secret"};

const ScriptClass<Probe>& Probe::scriptClass() {
  // ScriptClass holds spans, not copies, so the four arrays have to outlive it; at namespace scope
  // they do.
  static const ScriptClass<Probe> script_class{kMethods, kHiddenSelectors, kProperties,
                                               kHiddenKeys};
  return script_class;
}

const ardo_plugin& probeBundle() {
  // open runs on the first call only, and the tests share the resulting plug-in table.
  static const ardo_plugin* plugin = BundleAdapter<Probe>::open(
      ARDO_PLUGIN_ABI_VERSION, nullptr, {"Probe", "application/x-probe", "probe", ""});
  return *plugin;
}

// A C host may put any int into an enumerator field.
template <class Enum>
void storeRaw(Enum& field, int value) {
  static_assert(sizeof field == sizeof value);
  // Copying the bytes stores a number such as 1000 without converting it to the enumeration, which
  // is undefined when the value is outside the range of an enumeration with no fixed underlying
  // type. Equal sizes ensure the whole field is written.
  std::memcpy(&field, &value, sizeof value);
}

TEST(BundleAdapter, RunsTheLifecycleInOrderAndCallsTheScriptObject) {
  const ardo_plugin& api = probeBundle();
  journal().clear();
  ardo_element* element = api.create(nullptr, 0, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"factory", "webPlugInInitialize", "objectForWebScript"}));

  ardo_value argument{};
  argument.kind = ARDO_VALUE_STRING;
  argument.string = "text";
  ardo_value result{};
  ASSERT_EQ(api.invoke(element, "Echo:", &argument, 1, &result), ARDO_OK);
  EXPECT_EQ(result.kind, ARDO_VALUE_STRING);
  EXPECT_STREQ(result.string, "text");
  api.release_value(&result);
  EXPECT_EQ(result.kind, ARDO_VALUE_NONE);

  journal().clear();
  api.destroy(element);
  EXPECT_EQ(journal(), (std::vector<std::string>{"webPlugInDestroy", "released"}));
}

TEST(BundleAdapter, RefusesWhatItCannotTakeAndKeepsFailuresInside) {
  const ardo_plugin& api = probeBundle();
  ardo_element* element = api.create(nullptr, 0, nullptr);
  ASSERT_NE(element, nullptr);
  ardo_value result{};

  EXPECT_EQ(api.invoke(element, "Fail", nullptr, 0, &result), ARDO_ERROR_INTERNAL);
  EXPECT_EQ(api.invoke(element, "Secret:", nullptr, 0, &result), ARDO_ERROR_EXCLUDED);
  EXPECT_EQ(api.invoke(element, "Echo", nullptr, 0, &result), ARDO_ERROR_UNKNOWN_SELECTOR);
  EXPECT_EQ(api.get_property(element, "m_secret", &result), ARDO_ERROR_EXCLUDED);
  EXPECT_EQ(api.get_property(element, "count", &result), ARDO_ERROR_UNKNOWN_KEY);
  EXPECT_EQ(api.set_property(element, "Count", &result), ARDO_ERROR_READ_ONLY);

  // The table's password marks, and none for what it does not list.
  EXPECT_EQ(api.password_use_of_selector("Echo:"), ARDO_PASSWORD_READS);
  EXPECT_EQ(api.password_use_of_selector("Fail"), ARDO_PASSWORD_UNUSED);
  EXPECT_EQ(api.password_use_of_selector("Secret:"), ARDO_PASSWORD_UNUSED);
  EXPECT_EQ(api.password_use_of_selector(nullptr), ARDO_PASSWORD_UNUSED);

  // Enumerator fields holding numbers that name no enumerator.
  for (int kind : {4, -1, 1000}) {
    ardo_value argument{};
    storeRaw(argument.kind, kind);
    argument.string = "text";
    EXPECT_EQ(api.invoke(element, "Echo:", &argument, 1, &result), ARDO_ERROR_BAD_REQUEST);
  }
  for (int action : {0, 7, -3, 99}) {
    ardo_user_event event{};
    storeRaw(event.action, action);
    EXPECT_EQ(api.user_event(element, &event), ARDO_ERROR_BAD_REQUEST) << action;
  }

  // A handle that is not a live element is never followed.
  api.destroy(element);
  EXPECT_EQ(api.invoke(element, "Fail", nullptr, 0, &result), ARDO_ERROR_BAD_REQUEST);
  EXPECT_EQ(api.get_property(element, "Count", &result), ARDO_ERROR_BAD_REQUEST);
  ardo_user_event focus{};
  focus.action = ARDO_USER_BEGIN_EDITING;
  EXPECT_EQ(api.user_event(element, &focus), ARDO_ERROR_BAD_REQUEST);
  api.destroy(element);  // a second destroy is ignored
}

struct CountingPage {
  int calls = 0;
  static void call(void* host_data, const char*) { ++static_cast<CountingPage*>(host_data)->calls; }
};

TEST(BundleAdapter, AnAttributeNamedLikeTheContainerKeyIsNeitherAContainerNorInTheWay) {
  const ardo_plugin& api = probeBundle();
  // Text under the container's key, an entry without a name and one without a value: create has to
  // accept all three.
  const ardo_argument attributes[] = {
      {"WebPlugInContainer", "0x1234"}, {nullptr, "skipped"}, {"width", nullptr}};
  ardo_user_event focus{};
  focus.action = ARDO_USER_BEGIN_EDITING;

  CountingPage page;
  ardo_container container{&page, &CountingPage::call};
  ardo_element* with_page = api.create(attributes, 3, &container);
  ASSERT_NE(with_page, nullptr);
  EXPECT_EQ(api.user_event(with_page, &focus), ARDO_OK);
  EXPECT_EQ(page.calls, 1) << "the host's container wins over the page's attribute";
  api.destroy(with_page);

  ardo_element* without_page = api.create(attributes, 3, nullptr);
  ASSERT_NE(without_page, nullptr);
  EXPECT_EQ(api.user_event(without_page, &focus), ARDO_OK)
      << "the text is not taken as a container";
  api.destroy(without_page);
  // Still 1 from the first element, so the second focus event reached no page.
  EXPECT_EQ(page.calls, 1);
}

// A host whose page function removes the element while the box is calling it.
struct DestroyingPage {
  const ardo_plugin* api = nullptr;
  ardo_element* element = nullptr;
  int calls = 0;
  static void call(void* host_data, const char* name) {
    auto* page = static_cast<DestroyingPage*>(host_data);
    ++page->calls;
    EXPECT_STREQ(name, "onFocus");
    // Runs while user_event for the same element is still on the stack, so the object must not be
    // freed before that call is done with it.
    page->api->destroy(page->element);
  }
};

TEST(BundleAdapter, APageFunctionMayRemoveTheElementThatCalledIt) {
  const ardo_plugin& api = probeBundle();
  DestroyingPage page;
  ardo_container container{&page, &DestroyingPage::call};
  page.api = &api;
  // The handle is known only once create returns, so the page must not be called before then; the
  // focus event below is the first call.
  page.element = api.create(nullptr, 0, &container);
  ASSERT_NE(page.element, nullptr);
  ardo_user_event focus{};
  focus.action = ARDO_USER_BEGIN_EDITING;
  EXPECT_EQ(api.user_event(page.element, &focus), ARDO_OK);
  EXPECT_EQ(page.calls, 1);
  // The field's own answer, true, still reaches the host although the element is gone.
  EXPECT_EQ(focus.answer, 1);
  ardo_value result{};
  EXPECT_EQ(api.get_property(page.element, "Count", &result), ARDO_ERROR_BAD_REQUEST);
}

}  // namespace
}  // namespace ardo::host
