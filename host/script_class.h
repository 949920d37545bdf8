// A plug-in class's exposure to page script: the table of methods that
// script may call (selector, script name, typed member), the table of
// properties (key, getter, optional setter), and everything else the class
// has, which stays hidden. Each plug-in class answers the host's exposure
// questions from its own tables through these helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/script_value.h"

namespace ardo::host {

enum class CallStatus {
  ok,
  unknownSelector,
  excluded,
  argumentCount,
  argumentType,
  unknownKey,
  readOnly,
};

// What a method does with the typed password beyond its length and classes:
// the host gates each use (ardo_password_use flags of the C interface).
enum class PasswordUse : unsigned {
  none = 0,
  reads = 1,    // the result depends on the typed text itself
  changes = 2,  // the method changes the typed text
};

template <class Plugin>
struct ScriptMethod {
  std::string_view selector;     // "SetSalt:"
  std::string_view script_name;  // "SetSalt"
  CallStatus (*invoke)(Plugin& plugin, std::span<const ScriptValue> arguments, ScriptValue& result);
  PasswordUse password_use = PasswordUse::none;
};

template <class Plugin>
struct ScriptProperty {
  std::string_view key;
  ScriptValue (*get)(const Plugin& plugin);
  // nullptr: the property has no setter and script cannot assign it.
  CallStatus (*set)(Plugin& plugin, const ScriptValue& value);
};

template <class Plugin>
struct ScriptClass {
  std::span<const ScriptMethod<Plugin>> methods;
  std::span<const std::string_view> hidden_selectors;
  std::span<const ScriptProperty<Plugin>> properties;
  std::span<const std::string_view> hidden_keys;

  const ScriptMethod<Plugin>* method(std::string_view selector) const {
    for (const auto& entry : methods) {
      if (entry.selector == selector) return &entry;
    }
    return nullptr;
  }
  bool hasHiddenSelector(std::string_view selector) const {
    for (auto hidden : hidden_selectors) {
      if (hidden == selector) return true;
    }
    return false;
  }
  // Keys are compared in full and case-sensitively.
  const ScriptProperty<Plugin>* property(const char* key) const {
    if (key == nullptr) return nullptr;
    for (const auto& entry : properties) {
      if (entry.key.size() == std::strlen(key) && entry.key == key) return &entry;
    }
    return nullptr;
  }

  // isSelectorExcludedFromWebScript: NO only for the methods of the table.
  bool isSelectorExcludedFromWebScript(std::string_view selector) const {
    return method(selector) == nullptr;
  }
  // webScriptNameForSelector: the table's name, or none.
  std::optional<std::string_view> webScriptNameForSelector(std::string_view selector) const {
    const auto* entry = method(selector);
    if (entry == nullptr) return std::nullopt;
    return entry->script_name;
  }
  // The table's password mark of a selector; none for one it does not list.
  PasswordUse passwordUse(std::string_view selector) const {
    const auto* entry = method(selector);
    return entry != nullptr ? entry->password_use : PasswordUse::none;
  }
  // isKeyExcludedFromWebScript: NO only for the properties of the table.
  bool isKeyExcludedFromWebScript(const char* key) const { return property(key) == nullptr; }
};

// --- Binding typed members to the tables -----------------------------------

namespace binding {

template <class T>
struct MemberTraits;
template <class P, class R, class... A>
struct MemberTraits<R (P::*)(A...)> {
  using Plugin = P;
  using Result = R;
  using Arguments = std::tuple<A...>;
};
template <class P, class R>
struct MemberTraits<R (P::*)() const> {
  using Plugin = P;
  using Result = R;
  using Arguments = std::tuple<>;
};

// A string parameter is the argument's text as a NUL-terminated 8-bit
// string; an integer parameter a signed 32-bit number. Anything else is a
// type error, reported before the member runs.
template <class T>
std::optional<T> fromScript(const ScriptValue& value);

template <>
inline std::optional<const char*> fromScript<const char*>(const ScriptValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return text->c_str();
  return std::nullopt;
}

template <>
inline std::optional<int32_t> fromScript<int32_t>(const ScriptValue& value) {
  if (const auto* number = std::get_if<int32_t>(&value)) return *number;
  if (const auto* number = std::get_if<uint32_t>(&value)) {
    if (*number <= static_cast<uint32_t>(INT32_MAX)) return static_cast<int32_t>(*number);
  }
  return std::nullopt;
}

inline ScriptValue toScript(std::string text) { return ScriptValue{std::move(text)}; }
inline ScriptValue toScript(int32_t number) { return ScriptValue{number}; }
inline ScriptValue toScript(uint32_t number) { return ScriptValue{number}; }

template <auto Member, class Plugin, class Result, class... A, size_t... I>
CallStatus invokeWith(Plugin& plugin, [[maybe_unused]] std::span<const ScriptValue> arguments,
                      ScriptValue& result, std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<A>>...> converted{
      fromScript<std::decay_t<A>>(arguments[I])...};
  if (!(std::get<I>(converted).has_value() && ...)) return CallStatus::argumentType;
  if constexpr (std::is_void_v<Result>) {
    (plugin.*Member)(*std::get<I>(converted)...);
    result = NoValue{};
  } else {
    result = toScript((plugin.*Member)(*std::get<I>(converted)...));
  }
  return CallStatus::ok;
}

template <auto Member, class Plugin, class Result, class Tuple>
struct Invoker;
template <auto Member, class Plugin, class Result, class... A>
struct Invoker<Member, Plugin, Result, std::tuple<A...>> {
  static CallStatus invoke(Plugin& plugin, std::span<const ScriptValue> arguments,
                           ScriptValue& result) {
    if (arguments.size() != sizeof...(A)) return CallStatus::argumentCount;
    return invokeWith<Member, Plugin, Result, A...>(plugin, arguments, result,
                                                    std::index_sequence_for<A...>{});
  }
};

}  // namespace binding

// ScriptMethod for a member function: its parameters and result decide the
// conversions. bindMethod<&ArdoPassword::SetSalt>("SetSalt:", "SetSalt"); a
// method that reads or changes the typed password says so in `password_use`.
template <auto Member>
constexpr auto bindMethod(std::string_view selector, std::string_view script_name,
                          PasswordUse password_use = PasswordUse::none) {
  using Traits = binding::MemberTraits<decltype(Member)>;
  using Plugin = typename Traits::Plugin;
  return ScriptMethod<Plugin>{selector, script_name,
                              &binding::Invoker<Member, Plugin, typename Traits::Result,
                                                typename Traits::Arguments>::invoke,
                              password_use};
}

// ScriptProperty read through a const getter and, optionally, assigned
// through a setter that takes text.
template <auto Getter>
constexpr auto bindReadOnlyProperty(std::string_view key) {
  using Plugin = typename binding::MemberTraits<decltype(Getter)>::Plugin;
  return ScriptProperty<Plugin>{
      key, [](const Plugin& plugin) { return binding::toScript((plugin.*Getter)()); }, nullptr};
}

template <auto Getter, auto Setter>
constexpr auto bindProperty(std::string_view key) {
  using Plugin = typename binding::MemberTraits<decltype(Getter)>::Plugin;
  return ScriptProperty<Plugin>{
      key, [](const Plugin& plugin) { return binding::toScript((plugin.*Getter)()); },
      [](Plugin& plugin, const ScriptValue& value) {
        auto text = binding::fromScript<const char*>(value);
        if (!text) return CallStatus::argumentType;
        (plugin.*Setter)(*text);
        return CallStatus::ok;
      }};
}

}  // namespace ardo::host
