// The bundle side of the C interface (host/abi/ardo_plugin.h) for one plug-in
// class. Every entry point is noexcept: a C++ failure inside becomes
// ARDO_ERROR_INTERNAL and never reaches the host.
//
// A plug-in class provides:
//   static std::unique_ptr<P> plugInViewWithArguments(const PluginArguments&);
//   static const ScriptClass<P>& scriptClass();
//   webPlugInInitialize(), objectForWebScript(), webPlugInDestroy()
//   and, when it has a password box, passwordField().
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/abi/ardo_plugin.h"
#include "host/host_services.h"
#include "host/plugin_arguments.h"
#include "host/script_class.h"
#include "host/script_value.h"
#include "host/web_plugin.h"
#include "host/web_script_object.h"

namespace ardo::host {

// makePlugin stores these pointers without copying the text, so the strings must live as long as
// the bundle is in use; literals do.
struct BundleDescription {
  const char* name;
  const char* mime_type;
  const char* description;
  const char* build_notes;
};

ardo_status toStatus(CallStatus status);
// The number a host put into an enumerator field. A C host may store any
// int there; loading a value outside the enumerators as the C++ enum type
// is undefined, so the bytes are read as the underlying integer instead.
template <class Enum>
std::underlying_type_t<Enum> rawEnumerator(const Enum& field) {
  std::underlying_type_t<Enum> raw;
  static_assert(sizeof raw == sizeof field);
  std::memcpy(&raw, &field, sizeof raw);
  return raw;
}
// ardo_value <-> ScriptValue. A string result is copied into memory that
// releaseValue() frees.
bool fromAbiValue(const ardo_value& value, ScriptValue& out);
void toAbiValue(const ScriptValue& value, ardo_value& out);
void releaseAbiValue(ardo_value* value) noexcept;

// The page's global object as the host's container reaches it.
class ContainerWindow final : public WebScriptObject {
 public:
  // The struct is copied, so the host's own ardo_container is not read again. The host_data inside
  // it is still the host's and must stay valid while the element lives.
  explicit ContainerWindow(const ardo_container& container) : container_(container) {}
  // The C callback takes no arguments, so the argument list is dropped. An element made without a
  // page holds an empty container, and the call then does nothing. The name is copied to a
  // std::string because a string_view need not end with a NUL, which the callback expects.
  void callWebScriptMethod(std::string_view name, const std::vector<ScriptValue>*) override {
    if (container_.call_page_function == nullptr) return;
    std::string function_name(name);
    container_.call_page_function(container_.host_data, function_name.c_str());
  }

 private:
  ardo_container container_;
};

template <class Plugin>
class BundleAdapter {
 public:
  // The version is checked first, so a refused version leaves the host services as they were. Each
  // accepted call hands over its services, including a null pointer, before the table is returned.
  static const ardo_plugin* open(uint32_t abi_version, const ardo_host_services* services,
                                 const BundleDescription& description) noexcept {
    if (abi_version != ARDO_PLUGIN_ABI_VERSION) return nullptr;
    try {
      setHostServices(services);
      // Built on the first successful call and shared afterwards, so a different description
      // passed later has no effect. If building throws, the static stays uninitialised and the
      // next call tries again.
      static const ardo_plugin plugin = makePlugin(description);
      return &plugin;
    } catch (...) {
      return nullptr;
    }
  }

 private:
  // One element: the plug-in object and the road to its page, which the
  // object reaches through its arguments and so must outlive it.
  struct Element {
    // The members are initialised in declaration order, and view, frame and container are each
    // built from the member before. Keep that order when adding or moving members.
    explicit Element(const ardo_container* page)
        : window(page != nullptr ? *page : ardo_container{}),
          view(window),
          frame(view),
          container(frame),
          has_container(page != nullptr) {}
    ContainerWindow window;
    WebView view;
    WebFrame frame;
    WebPlugInContainer container;
    // Tells create() whether to offer the container to the plug-in. The container object exists
    // either way, so its address alone would not show that there is no page.
    bool has_container;
    // Declared after the container chain because members are destroyed in reverse order: the
    // plug-in goes first, while the objects it may still reach exist.
    std::unique_ptr<Plugin> plugin;
    // What objectForWebScript gave: the object page script calls.
    Plugin* script_object = nullptr;
  };

  // The two pointer lists point into the strings of storage. A copy of this struct would still
  // point into the strings of the source, and growing storage after the lists are filled would
  // leave them dangling.
  struct Names {
    std::vector<std::string> storage;
    std::vector<const char*> selectors;
    std::vector<const char*> keys;
  };

  // Handles that create() has given out and destroy() has not yet taken back. There is no lock:
  // this relies on the interface's rule that calls come one at a time on one thread.
  static std::set<const Element*>& liveElements() {
    static std::set<const Element*> elements;
    return elements;
  }
  // Only the address is compared and nothing is read through it, so a null pointer or a handle no
  // longer in the set gives nullptr without touching its memory.
  static Element* checked(ardo_element* handle) {
    auto* element = reinterpret_cast<Element*>(handle);
    return liveElements().count(element) != 0 ? element : nullptr;
  }

  // Storage is filled with selectors first, visible then hidden, and after them the keys in the
  // same way. With 3 methods, 2 hidden selectors, 1 property and 1 hidden key, selector_count is
  // 5: indices 0 to 4 go to selectors, 5 and 6 to keys.
  static const Names& names() {
    static const Names table = [] {
      Names built;
      const auto& script_class = Plugin::scriptClass();
      for (const auto& method : script_class.methods) built.storage.emplace_back(method.selector);
      for (auto selector : script_class.hidden_selectors) built.storage.emplace_back(selector);
      size_t selector_count = built.storage.size();
      for (const auto& property : script_class.properties) built.storage.emplace_back(property.key);
      for (auto key : script_class.hidden_keys) built.storage.emplace_back(key);
      // The pointers are taken in a second pass, once storage has its final size. Taken earlier,
      // they could dangle when the vector grows and moves its strings, since short strings keep
      // their characters inside the object.
      for (size_t i = 0; i < built.storage.size(); ++i) {
        (i < selector_count ? built.selectors : built.keys).push_back(built.storage[i].c_str());
      }
      // Returning by move or elision keeps the vector's buffer, so the collected pointers stay
      // valid.
      return built;
    }();
    return table;
  }

  static ardo_plugin makePlugin(const BundleDescription& description) {
    const Names& table = names();
    ardo_plugin plugin{};
    plugin.abi_version = ARDO_PLUGIN_ABI_VERSION;
    plugin.struct_size = sizeof(ardo_plugin);
    plugin.name = description.name;
    plugin.mime_type = description.mime_type;
    plugin.description = description.description;
    plugin.build_notes = description.build_notes;
    plugin.selector_count = table.selectors.size();
    plugin.selectors = table.selectors.data();
    plugin.key_count = table.keys.size();
    plugin.keys = table.keys.data();
    plugin.is_selector_excluded_from_web_script = &isSelectorExcluded;
    plugin.web_script_name_for_selector = &scriptNameForSelector;
    plugin.is_key_excluded_from_web_script = &isKeyExcluded;
    plugin.create = &create;
    plugin.destroy = &destroy;
    plugin.invoke = &invoke;
    plugin.get_property = &getProperty;
    plugin.set_property = &setProperty;
    plugin.release_value = &releaseAbiValue;
    plugin.user_event = &userEvent;
    plugin.watch_field_text = &watchFieldText;
    plugin.password_use_of_selector = &passwordUseOfSelector;
    return plugin;
  }

  // A null selector is reported as excluded, the answer that exposes nothing.
  static int isSelectorExcluded(const char* selector) noexcept {
    if (selector == nullptr) return 1;
    return Plugin::scriptClass().isSelectorExcludedFromWebScript(selector) ? 1 : 0;
  }

  static const char* scriptNameForSelector(const char* selector) noexcept {
    if (selector == nullptr) return nullptr;
    // Script names are literals of the class's table, hence NUL-terminated.
    auto name = Plugin::scriptClass().webScriptNameForSelector(selector);
    return name ? name->data() : nullptr;
  }

  static unsigned passwordUseOfSelector(const char* selector) noexcept {
    if (selector == nullptr) return ARDO_PASSWORD_UNUSED;
    return static_cast<unsigned>(Plugin::scriptClass().passwordUse(selector));
  }

  static int isKeyExcluded(const char* key) noexcept {
    return Plugin::scriptClass().isKeyExcludedFromWebScript(key) ? 1 : 0;
  }

  // The element joins the live set as the last step. If anything before that fails, the unique_ptr
  // frees the half-made element and the host gets NULL.
  static ardo_element* create(const ardo_argument* arguments, size_t argument_count,
                              const ardo_container* container) noexcept {
    if (arguments == nullptr && argument_count != 0) return nullptr;
    try {
      auto element = std::make_unique<Element>(container);
      PluginArguments dictionary;
      for (size_t i = 0; i < argument_count; ++i) {
        // An attribute without a name is skipped, while one without a value is kept as empty text:
        // width with a null value becomes "width" with "".
        if (arguments[i].name == nullptr) continue;
        dictionary.setObjectForKey(arguments[i].name,
                                   std::string(arguments[i].value ? arguments[i].value : ""));
      }
      // Without a page the key stays absent, so the plug-in can tell that it has no container.
      if (element->has_container) {
        dictionary.setObjectForKey(std::string(WebPlugInContainerKey), &element->container);
      }
      element->plugin = Plugin::plugInViewWithArguments(dictionary);
      if (!element->plugin) return nullptr;
      element->plugin->webPlugInInitialize();
      // The cast also yields null when the plug-in offers no object or one of another class.
      // Script calls need a Plugin, so creation fails in both cases.
      element->script_object = dynamic_cast<Plugin*>(element->plugin->objectForWebScript());
      if (element->script_object == nullptr) return nullptr;
      // Inserted before release(), because insert may throw and the unique_ptr must still own the
      // element then.
      liveElements().insert(element.get());
      return reinterpret_cast<ardo_element*>(element.release());
    } catch (...) {
      return nullptr;
    }
  }

  // The handle leaves the live set before the plug-in's own teardown runs, so a nested or repeated
  // destroy finds nothing to do. An exception from the teardown is swallowed so that the element
  // is still deleted.
  static void destroy(ardo_element* handle) noexcept {
    Element* element = checked(handle);
    if (element == nullptr) return;
    liveElements().erase(element);
    try {
      element->plugin->webPlugInDestroy();
    } catch (...) {
    }
    delete element;
  }

  // The result is reset without freeing what it held, so the host must release an earlier string
  // before it passes the same struct again. From then on an error leaves kind NONE.
  static ardo_status invoke(ardo_element* handle, const char* selector, const ardo_value* arguments,
                            size_t argument_count, ardo_value* result) noexcept {
    Element* element = checked(handle);
    if (element == nullptr || selector == nullptr || result == nullptr ||
        (arguments == nullptr && argument_count != 0)) {
      return ARDO_ERROR_BAD_REQUEST;
    }
    *result = ardo_value{};
    const auto& script_class = Plugin::scriptClass();
    // The bundle refuses what its exposure hides, whatever the host asks.
    const auto* method = script_class.method(selector);
    // The hidden list serves only to choose the error code here; a hidden selector is not run.
    if (method == nullptr) {
      return script_class.hasHiddenSelector(selector) ? ARDO_ERROR_EXCLUDED
                                                      : ARDO_ERROR_UNKNOWN_SELECTOR;
    }
    try {
      // All arguments are converted before the method runs, so one malformed value rejects the
      // call without side effects from the method.
      std::vector<ScriptValue> values(argument_count);
      for (size_t i = 0; i < argument_count; ++i) {
        if (!fromAbiValue(arguments[i], values[i])) return ARDO_ERROR_BAD_REQUEST;
      }
      ScriptValue value;
      CallStatus status = method->invoke(*element->script_object, values, value);
      if (status != CallStatus::ok) return toStatus(status);
      toAbiValue(value, *result);
      return ARDO_OK;
    } catch (...) {
      return ARDO_ERROR_INTERNAL;
    }
  }

  static ardo_status getProperty(ardo_element* handle, const char* key,
                                 ardo_value* result) noexcept {
    Element* element = checked(handle);
    if (element == nullptr || key == nullptr || result == nullptr) return ARDO_ERROR_BAD_REQUEST;
    *result = ardo_value{};
    const auto* property = Plugin::scriptClass().property(key);
    if (property == nullptr) return keyStatus(key);
    try {
      toAbiValue(property->get(*element->script_object), *result);
      return ARDO_OK;
    } catch (...) {
      return ARDO_ERROR_INTERNAL;
    }
  }

  // The checks run from key to setter to value, so a malformed value for a read-only property is
  // reported as read-only, not as a bad request.
  static ardo_status setProperty(ardo_element* handle, const char* key,
                                 const ardo_value* value) noexcept {
    Element* element = checked(handle);
    if (element == nullptr || key == nullptr || value == nullptr) return ARDO_ERROR_BAD_REQUEST;
    const auto* property = Plugin::scriptClass().property(key);
    if (property == nullptr) return keyStatus(key);
    if (property->set == nullptr) return ARDO_ERROR_READ_ONLY;
    try {
      ScriptValue converted;
      if (!fromAbiValue(*value, converted)) return ARDO_ERROR_BAD_REQUEST;
      // The setter can still refuse the converted value; its own status is passed on.
      return toStatus(property->set(*element->script_object, converted));
    } catch (...) {
      return ARDO_ERROR_INTERNAL;
    }
  }

  // Called once property() has found nothing, to tell a hidden key from an unknown one. The key
  // must not be null, and the whole name has to match: "abc" does not match a hidden "ab".
  static ardo_status keyStatus(const char* key) {
    for (auto hidden : Plugin::scriptClass().hidden_keys) {
      if (hidden.size() == std::strlen(key) && hidden == key) return ARDO_ERROR_EXCLUDED;
    }
    return ARDO_ERROR_UNKNOWN_KEY;
  }

  static ardo_status userEvent(ardo_element* handle, ardo_user_event* event) noexcept {
    Element* element = checked(handle);
    if (element == nullptr || event == nullptr) return ARDO_ERROR_BAD_REQUEST;
    // Decided at compile time, so that a plug-in class without passwordField() still compiles; the
    // else branch is discarded for it.
    if constexpr (!requires(Plugin & plugin) { plugin.passwordField(); }) {
      return ARDO_ERROR_NO_PASSWORD_FIELD;
    } else {
      auto* field = element->plugin->passwordField();
      if (field == nullptr) return ARDO_ERROR_NO_PASSWORD_FIELD;
      try {
        // Default for the actions that ask no question; the two editing cases overwrite it with
        // the hook's answer.
        event->answer = 1;
        // Switching on the raw number lets an unknown action fall past the cases to the
        // bad-request return below.
        switch (rawEnumerator(event->action)) {
          case ARDO_USER_BEGIN_EDITING:
            event->answer = field->userBeginsEditing() ? 1 : 0;
            return ARDO_OK;
          case ARDO_USER_END_EDITING:
            event->answer = field->userEndsEditing() ? 1 : 0;
            return ARDO_OK;
          case ARDO_USER_TYPE:
            // Null text is refused, but empty text is valid and goes on to the field.
            if (event->text == nullptr) return ARDO_ERROR_BAD_REQUEST;
            field->userTypes(event->text);
            return ARDO_OK;
          case ARDO_USER_SET_TEXT:
            if (event->text == nullptr) return ARDO_ERROR_BAD_REQUEST;
            field->userReplacesText(event->text);
            return ARDO_OK;
          case ARDO_USER_KEY_UP:
            field->userReleasesKey(event->key_code);
            return ARDO_OK;
          case ARDO_USER_CLEAR:
            field->userReplacesText("");
            return ARDO_OK;
        }
        return ARDO_ERROR_BAD_REQUEST;
      } catch (...) {
        return ARDO_ERROR_INTERNAL;
      }
    }
  }

  // A null callback removes the observer. Otherwise host_data is kept as a bare pointer, so the
  // host must keep it valid until it removes the observer or destroys the element.
  static ardo_status watchFieldText(ardo_element* handle, ardo_field_text_changed on_change,
                                    void* host_data) noexcept {
    Element* element = checked(handle);
    if (element == nullptr) return ARDO_ERROR_BAD_REQUEST;
    if constexpr (!requires(Plugin & plugin) { plugin.passwordField(); }) {
      return ARDO_ERROR_NO_PASSWORD_FIELD;
    } else {
      auto* field = element->plugin->passwordField();
      if (field == nullptr) return ARDO_ERROR_NO_PASSWORD_FIELD;
      try {
        if (on_change == nullptr) {
          field->setProgramChangeObserver(nullptr);
        } else {
          field->setProgramChangeObserver(
              [on_change, host_data](const char* text) { on_change(host_data, text); });
        }
        return ARDO_OK;
      } catch (...) {
        return ARDO_ERROR_INTERNAL;
      }
    }
  }
};

}  // namespace ardo::host
