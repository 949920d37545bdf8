// The web-process side of the plug-in elements: gives each bound element the
// methods and properties of its plug-in (forwarded to the UI process, which
// holds the plug-in objects) and tells the UI where a password element is.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programs/ardo-browser/ipc_client.h"

namespace ardo::browser {

class ElementBinder {
 public:
  ElementBinder(WebKitWebExtension* extension, const std::string& socket_path,
                std::vector<std::string> mime_types);
  ElementBinder(const ElementBinder&) = delete;
  ElementBinder& operator=(const ElementBinder&) = delete;

  // A frame's main world has a new global object: a new document.
  void OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame);
  void OnPageGone(uint64_t page_id);
  // A frame of another origin than its page's may not relax document.domain.
  void LockDocumentDomainOfForeignFrame(WebKitWebPage* page, WebKitFrame* frame);
  // From the UI: ipc::kFocusNextMessage (Tab or Shift+Tab left a box), ipc::kBlurMessage.
  bool OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message);

 private:
  struct ElementInfo {
    uint64_t page_id = 0;
    std::string plugin_name;
    std::vector<std::string> methods;
    std::vector<std::string> properties;
    bool has_box = false;
  };
  struct NativeContext {
    ElementBinder* binder;
    uint64_t page_id;
  };
  using NativeFunction = JSCValue* (*)(GPtrArray* arguments, NativeContext* context);
  // The element and property a get or set names (arguments 0 and 1), with the
  // property's name for messages; nullopt when the arguments are not ids.
  struct PropertyTarget {
    uint64_t element_id;
    size_t index;
    const ElementInfo* info;  // nullptr for an element this page no longer has
    std::string member;
  };
  std::optional<PropertyTarget> ResolveProperty(GPtrArray* arguments) const;

  static JSCValue* NativeBind(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeUnbind(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeInvoke(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeGet(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeSet(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeGeometry(GPtrArray* arguments, NativeContext* context);
  static JSCValue* NativeFocus(GPtrArray* arguments, NativeContext* context);

  JSCValue* AddFunction(JSCContext* context, JSCValue* object, const char* name,
                        NativeFunction function, uint64_t page_id);
  // The tracker of the page's main frame in the private world, made on first use.
  JSCValue* Tracker(WebKitWebPage* page);
  void Track(WebKitWebPage* page, JSCValue* element, uint64_t element_id);
  void Untrack(uint64_t page_id, uint64_t element_id);
  // Raises the page's exception for a failed call; undefined otherwise.
  JSCValue* Answer(JSCContext* context, const ElementInfo* info, const std::string& member,
                   const std::optional<ipc::Reply>& reply, bool is_assignment);

  WebKitWebExtension* extension_;
  IpcClient client_;
  std::vector<std::string> mime_types_;
  WebKitScriptWorld* tracker_world_;
  std::map<uint64_t, ElementInfo> elements_;
};

}  // namespace ardo::browser
