// The arguments dictionary the host hands a plug-in's factory: the element's
// attributes by name, and the plug-in's container under WebPlugInContainerKey.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "host/web_script_object.h"

namespace ardo::host {

inline constexpr std::string_view WebPlugInContainerKey = "WebPlugInContainer";

class PluginArguments {
 public:
  // The container is not owned: the host keeps it alive until the plug-in
  // object is destroyed.
  using Value = std::variant<std::string, WebPlugInContainer*>;

  void setObjectForKey(std::string key, Value value) {
    entries_.insert_or_assign(std::move(key), std::move(value));
  }
  const Value* objectForKey(std::string_view key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // The container, or nullptr when the element has none.
  WebPlugInContainer* container() const {
    const Value* value = objectForKey(WebPlugInContainerKey);
    if (value == nullptr) return nullptr;
    auto* const* container = std::get_if<WebPlugInContainer*>(value);
    return container == nullptr ? nullptr : *container;
  }
  size_t count() const { return entries_.size(); }

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

}  // namespace ardo::host
