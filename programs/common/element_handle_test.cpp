/*
 * Checks ElementHandle against a fake plug-in made of plain callbacks. The fake logs its calls as
 * strings in a global list and keeps the container and text callback it was handed, so a test can
 * call back into the host as a plug-in would. What the host passes on lands in a recorder of
 * events. One test compares the order of calls into the plug-in, the other which callbacks get
 * through.
 */
#include "programs/common/element_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo::programs {
namespace {

// A bundle of one kind of object that records what the host does with it.
struct FakeObject {
  const ardo_container* container = nullptr;
  ardo_field_text_changed on_change = nullptr;
  void* host_data = nullptr;
};
std::vector<std::string> g_calls;
FakeObject g_object;

ardo_plugin FakeApi() {
  ardo_plugin api{};
  api.create = [](const ardo_argument*, size_t count, const ardo_container* container) {
    g_calls.push_back("create " + std::to_string(count) + (container ? " with container" : ""));
    // A fresh object also clears on_change and host_data, so no callback from an earlier handle
    // survives.
    g_object = FakeObject{container};
    return reinterpret_cast<ardo_element*>(&g_object);
  };
  api.destroy = [](ardo_element*) { g_calls.push_back("destroy"); };
  api.watch_field_text = [](ardo_element*, ardo_field_text_changed on_change, void* host_data) {
    g_calls.push_back(on_change != nullptr ? "watch" : "unwatch");
    g_object.on_change = on_change;
    g_object.host_data = host_data;
    return ARDO_OK;
  };
  api.release_value = [](ardo_value*) {};
  return api;
}

struct RecordedEvents final : ElementEvents {
  void CallPageFunction(const char* name) override {
    events.push_back(std::string("page ") + name);
  }
  void FieldTextChanged(const char* text) override {
    events.push_back(std::string("text ") + text);
  }
  std::vector<std::string> events;
};

class ElementHandleTest : public ::testing::Test {
 protected:
  // The log is global and outlives a test, so it is emptied before each one.
  void SetUp() override { g_calls.clear(); }
  ardo_plugin api_ = FakeApi();
  RecordedEvents events_;
};

TEST_F(ElementHandleTest, GoingStopsTheWatchThenDestroysTheObjectOnce) {
  {
    ElementHandle handle(api_, &events_);
    const ardo_argument argument{"name", "value"};
    ASSERT_TRUE(handle.Create({&argument, 1}, true));
    EXPECT_TRUE(handle.WatchFieldText());
    handle.Destroy();
  }
  // The explicit Destroy and the end of the scope together must yield a single "destroy".
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"create 1 with container", "watch", "unwatch", "destroy"}));
  {
    ElementHandle unwatched(api_, &events_);
    ASSERT_TRUE(unwatched.Create({}, false));
  }
  // The log still holds the first block's calls. "create 0" right before "destroy" shows that a
  // handle that never watched sends no "unwatch".
  EXPECT_EQ(g_calls.back(), "destroy");
  EXPECT_EQ(g_calls.end()[-2], "create 0");
}

TEST_F(ElementHandleTest, CallbacksReachTheHostUntilTheHandleIsSilenced) {
  ElementHandle handle(api_, &events_);
  ASSERT_TRUE(handle.Create({}, true));
  ASSERT_TRUE(handle.WatchFieldText());
  g_object.container->call_page_function(g_object.container->host_data, "onFocus");
  g_object.on_change(g_object.host_data, "");
  // The handle stays alive, so the pointers used below are still good; only the forwarding must
  // stop.
  handle.Silence();
  g_object.container->call_page_function(g_object.container->host_data, "onBlur");
  g_object.on_change(g_object.host_data, "x");
  EXPECT_EQ(events_.events, (std::vector<std::string>{"page onFocus", "text "}));
  EXPECT_TRUE(handle.silenced());
}

}  // namespace
}  // namespace ardo::programs
