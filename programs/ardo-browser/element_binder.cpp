/*
 * Gives scripts in a page's main frame access to plug-ins reached through an IPC client. When the
 * main frame's window object is cleared, the binder script runs and receives native functions;
 * these turn script values into IPC messages, and Answer turns replies into script values or
 * exceptions. The elements_ table maps an id from a bind reply to its page, plug-in name and
 * member lists, and loses a page's entries when a new document starts or the page goes. Elements
 * with a box are also handed to a tracker script in a private script world, which reports geometry
 * and focus.
 */
#include "programs/ardo-browser/element_binder.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "programs/ardo-browser/allow_list.h"
#include "programs/ardo-browser/extension_scripts.h"

namespace ardo::browser {
namespace {

// Owns one reference of a GObject (JSCValue, JSCContext).
template <class T>
class Ref {
 public:
  // Adopts a reference the caller already holds and adds none. Null is allowed and makes the bool
  // test false.
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  // A copy would give back the same single reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  // Hands the reference to the caller; the destructor then finds null and leaves the object alone.
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

// Null when the script passed too few arguments. The array keeps ownership of the value, so the
// result must not be put into a Ref.
JSCValue* Argument(GPtrArray* arguments, guint index) {
  return index < arguments->len ? static_cast<JSCValue*>(g_ptr_array_index(arguments, index))
                                : nullptr;
}

std::optional<uint64_t> IdArgument(GPtrArray* arguments, guint index) {
  JSCValue* value = Argument(arguments, index);
  if (value == nullptr || !jsc_value_is_number(value)) return std::nullopt;
  double number = jsc_value_to_double(value);
  // The negated range test also refuses NaN, which fails both comparisons. The limit is 2 to the
  // power 53, up to which a double holds each whole number exactly, so an id survives its trip
  // through script. A fraction is cut off: 7.9 becomes 7.
  if (!(number >= 0 && number <= 9007199254740992.0)) return std::nullopt;
  return static_cast<uint64_t>(number);
}

// Uses script's own string conversion, so a number or an object arrives in its string form. JSC's
// buffer is freed here and the caller gets a separate std::string; a null buffer counts as empty
// text.
std::string Text(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string copy = ipc::BoundedText(text != nullptr ? text : "");
  g_free(text);
  return copy;
}

// Page value -> plug-in value: text, a 32-bit whole number, or no value; a
// value of any other kind arrives as no value, and the plug-in answers that
// with its argument-type status.
ipc::Value ToValue(JSCValue* value) {
  ipc::Value out;
  if (value == nullptr) return out;
  if (jsc_value_is_string(value)) {
    out.kind = ipc::ValueKind::kString;
    out.text = Text(value);
  } else if (jsc_value_is_number(value)) {
    double number = jsc_value_to_double(value);
    // Infinity, NaN and fractions such as 1.5 leave the kind as it was, which means no value.
    if (std::isfinite(number) && number == std::trunc(number)) {
      // The signed range is tried first, so 5 and -1 become kInt32, while 3000000000, above
      // 2147483647, becomes kUint32. 5000000000 and -3000000000 fit neither range and stay without
      // a value.
      if (number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max()) {
        out.kind = ipc::ValueKind::kInt32;
        out.int32 = static_cast<int32_t>(number);
      } else if (number >= 0 && number <= std::numeric_limits<uint32_t>::max()) {
        out.kind = ipc::ValueKind::kUint32;
        out.uint32 = static_cast<uint32_t>(number);
      }
    }
  }
  return out;
}

// Returns a new reference that the caller owns; a reply without a value becomes undefined.
JSCValue* ToScript(JSCContext* context, const ipc::Value& value) {
  switch (value.kind) {
    case ipc::ValueKind::kString: {
      // Bytes that are not UTF-8 (a decoded Base64 text) become U+FFFD.
      char* valid = g_utf8_make_valid(value.text.data(), static_cast<gssize>(value.text.size()));
      JSCValue* result = jsc_value_new_string(context, valid);
      g_free(valid);
      return result;
    }
    case ipc::ValueKind::kInt32:
      return jsc_value_new_number(context, value.int32);
    case ipc::ValueKind::kUint32:
      return jsc_value_new_number(context, value.uint32);
    case ipc::ValueKind::kNone:
      break;
  }
  return jsc_value_new_undefined(context);
}

// Builds the null-terminated array JSC expects. The pointers borrow from names, which must outlive
// the result and stay unchanged while it is in use.
std::vector<const char*> Strv(const std::vector<std::string>& names) {
  std::vector<const char*> strv;
  for (const auto& name : names) strv.push_back(name.c_str());
  strv.push_back(nullptr);
  return strv;
}

// The 4.1 interface has no other way to the main frame (it is deprecated for
// site isolation, which this browser does not turn on).
WebKitFrame* MainFrame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Logs a pending exception and clears it, so that it does not linger in the context after the
// extension's own script has failed. Does nothing without one, so it can be called after a
// successful evaluation as well.
void ReportException(JSCContext* context, const char* what) {
  JSCException* exception = jsc_context_get_exception(context);
  if (exception == nullptr) return;
  char* report = jsc_exception_report(exception);
  g_warning("ardo-browser extension: %s: %s", what, report);
  g_free(report);
  jsc_context_clear_exception(context);
}

}  // namespace

// A failed connection only logs a warning here. OnWindowObjectCleared then skips the binder script
// for main frames, so their pages never receive the native functions, while the domain lock for
// subframes still works.
ElementBinder::ElementBinder(WebKitWebExtension* extension, const std::string& socket_path,
                             std::vector<std::string> mime_types)
    : extension_(extension),
      client_(socket_path),
      mime_types_(std::move(mime_types)),
      tracker_world_(webkit_script_world_new_with_name("ardo-box-tracker")) {
  if (!client_.connected()) {
    g_warning("ardo-browser extension: cannot reach the browser at %s; no plug-ins here",
              socket_path.c_str());
  }
}

// Each function carries its own NativeContext, which names this binder and the page; JSC deletes
// it through the destroy callback when the function goes away. The context holds a plain pointer,
// so the binder must outlive the functions. The page id comes from here and not from a script
// argument, so script cannot choose it.
JSCValue* ElementBinder::AddFunction(JSCContext* context, JSCValue* object, const char* name,
                                     NativeFunction function, uint64_t page_id) {
  JSCValue* value = jsc_value_new_function_variadic(
      context, name, G_CALLBACK(function), new NativeContext{this, page_id},
      [](gpointer data) { delete static_cast<NativeContext*>(data); }, JSC_TYPE_VALUE);
  jsc_value_object_set_property(object, name, value);
  // The object holds its own reference to the property value, so the one from creation is given
  // back.
  g_object_unref(value);
  return object;
}

// Sets up a fresh document. Subframes never get the native functions, only the domain lock where
// it applies. For the main frame, the old document's state is dropped before the binder script
// runs, so a bind made by the new document cannot be wiped by the reset.
void ElementBinder::OnWindowObjectCleared(WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame)) {
    LockDocumentDomainOfForeignFrame(page, frame);
    return;
  }
  if (!client_.connected()) return;
  uint64_t page_id = webkit_web_page_get_id(page);
  // The previous document's plug-in objects go with it.
  client_.Post(ipc::ResetPage{page_id});
  for (auto it = elements_.begin(); it != elements_.end();) {
    // Erasing invalidates the iterator but returns the next one, so the loop advances by exactly
    // one entry either way.
    it = it->second.page_id == page_id ? elements_.erase(it) : std::next(it);
  }

  Ref<JSCContext> context(webkit_frame_get_js_context(frame));
  // The script's value must be a function; it is called below with the native object and the array
  // of MIME types.
  Ref<JSCValue> binder(jsc_context_evaluate_with_source_uri(context.get(), kBinderScript, -1,
                                                            "ardo-browser:binder", 1));
  if (!binder || !jsc_value_is_function(binder.get())) {
    ReportException(context.get(), "binder");
    return;
  }
  Ref<JSCValue> native(jsc_value_new_object(context.get(), nullptr, nullptr));
  AddFunction(context.get(), native.get(), "bind", &NativeBind, page_id);
  AddFunction(context.get(), native.get(), "unbind", &NativeUnbind, page_id);
  AddFunction(context.get(), native.get(), "invoke", &NativeInvoke, page_id);
  AddFunction(context.get(), native.get(), "get", &NativeGet, page_id);
  AddFunction(context.get(), native.get(), "set", &NativeSet, page_id);
  // Must stay alive until the script array has been made from it, as must mime_types_, which owns
  // the characters.
  auto strv = Strv(mime_types_);
  Ref<JSCValue> types(jsc_value_new_array_from_strv(context.get(), strv.data()));
  Ref<JSCValue> result(jsc_value_function_call(binder.get(), JSC_TYPE_VALUE, native.get(),
                                               JSC_TYPE_VALUE, types.get(), G_TYPE_NONE));
  ReportException(context.get(), "binder");
}

// Runs the lock script in a subframe unless both addresses parse to the same origin. An address
// that is missing or does not parse therefore counts as foreign and gets the lock too.
void ElementBinder::LockDocumentDomainOfForeignFrame(WebKitWebPage* page, WebKitFrame* frame) {
  const char* frame_uri = webkit_frame_get_uri(frame);
  const char* page_uri = webkit_frame_get_uri(MainFrame(page));
  auto frame_origin = ParseOrigin(frame_uri != nullptr ? frame_uri : "");
  auto page_origin = ParseOrigin(page_uri != nullptr ? page_uri : "");
  if (frame_origin && page_origin && *frame_origin == *page_origin) return;
  Ref<JSCContext> context(webkit_frame_get_js_context(frame));
  Ref<JSCValue> result(jsc_context_evaluate_with_source_uri(context.get(), kDomainLockScript, -1,
                                                            "ardo-browser:domain-lock", 1));
  ReportException(context.get(), "domain lock");
}

// Does the same clearing as a new document does, but with no script to set up afterwards.
void ElementBinder::OnPageGone(uint64_t page_id) {
  client_.Post(ipc::ResetPage{page_id});
  for (auto it = elements_.begin(); it != elements_.end();) {
    it = it->second.page_id == page_id ? elements_.erase(it) : std::next(it);
  }
}

// Returns the page's tracker object, creating it on first use, as a new reference that callers put
// into a Ref; null when the frame, its context or the script fails. The object is kept as a global
// of the private world, where the page's own scripts cannot see or replace it.
JSCValue* ElementBinder::Tracker(WebKitWebPage* page) {
  WebKitFrame* frame = MainFrame(page);
  if (frame == nullptr) return nullptr;
  Ref<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, tracker_world_));
  if (!context) return nullptr;
  // A global that was never set comes back as an undefined value rather than an object, so it is
  // released and the tracker is built.
  JSCValue* existing = jsc_context_get_value(context.get(), "__ardoTracker");
  if (existing != nullptr && jsc_value_is_object(existing)) return existing;
  if (existing != nullptr) g_object_unref(existing);

  Ref<JSCValue> script(jsc_context_evaluate_with_source_uri(context.get(), kTrackerScript, -1,
                                                            "ardo-browser:tracker", 1));
  if (!script || !jsc_value_is_function(script.get())) {
    ReportException(context.get(), "tracker");
    return nullptr;
  }
  uint64_t page_id = webkit_web_page_get_id(page);
  Ref<JSCValue> native(jsc_value_new_object(context.get(), nullptr, nullptr));
  AddFunction(context.get(), native.get(), "geometry", &NativeGeometry, page_id);
  AddFunction(context.get(), native.get(), "focus", &NativeFocus, page_id);
  JSCValue* tracker =
      jsc_value_function_call(script.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE);
  ReportException(context.get(), "tracker");
  if (tracker == nullptr || !jsc_value_is_object(tracker)) {
    if (tracker != nullptr) g_object_unref(tracker);
    return nullptr;
  }
  // The context takes its own reference, so the one held here can still be returned to the caller.
  jsc_context_set_value(context.get(), "__ardoTracker", tracker);
  return tracker;
}

// Starts following an element's box. A script value belongs to one world, so the page's value is
// first resolved to its DOM node and then wrapped again for the tracker's world. If either step
// fails, the element stays bound but is not tracked.
void ElementBinder::Track(WebKitWebPage* page, JSCValue* element, uint64_t element_id) {
  Ref<JSCValue> tracker(Tracker(page));
  if (!tracker) return;
  // The same DOM node, as the private world sees it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMNode* node = webkit_dom_node_for_js_value(element);
  if (node == nullptr) return;
  Ref<JSCValue> isolated(webkit_frame_get_js_value_for_dom_object_in_script_world(
      MainFrame(page), WEBKIT_DOM_OBJECT(node), tracker_world_));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!isolated) return;
  // The arguments are variadic and read by the type named before them, so the id has to be cast to
  // a real double to match G_TYPE_DOUBLE.
  Ref<JSCValue> result(
      jsc_value_object_invoke_method(tracker.get(), "track", JSC_TYPE_VALUE, isolated.get(),
                                     G_TYPE_DOUBLE, static_cast<double>(element_id), G_TYPE_NONE));
  ReportException(jsc_value_get_context(tracker.get()), "track");
}

// The page may already have closed, in which case its tracker went with it and nothing is left to
// undo.
void ElementBinder::Untrack(uint64_t page_id, uint64_t element_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension_, page_id);
  if (page == nullptr) return;
  Ref<JSCValue> tracker(Tracker(page));
  if (!tracker) return;
  Ref<JSCValue> result(jsc_value_object_invoke_method(
      tracker.get(), "untrack", G_TYPE_DOUBLE, static_cast<double>(element_id), G_TYPE_NONE));
}

// Passes keyboard requests for a box to the tracker. Returns false for unknown names or parameters
// of the wrong shape, and true once a message is recognised, even when no tracker could be
// obtained.
bool ElementBinder::OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  guint64 element_id = 0;
  gboolean backward = FALSE;
  const char* method = nullptr;
  // The type is checked before unpacking, because g_variant_get requires the format to match the
  // value. The targets are guint64 and gboolean for the same reason: t and b write exactly those
  // widths.
  if (g_strcmp0(name, ipc::kFocusNextMessage) == 0 && parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tb)"))) {
    g_variant_get(parameters, "(tb)", &element_id, &backward);
    method = "focusNext";
  } else if (g_strcmp0(name, ipc::kBlurMessage) == 0 && parameters != nullptr &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
    g_variant_get(parameters, "(t)", &element_id);
    method = "blur";
  } else {
    return false;
  }
  Ref<JSCValue> tracker(Tracker(page));
  if (tracker) {
    // Both methods are called with the same two arguments; for blur the second one is always
    // false.
    Ref<JSCValue> result(jsc_value_object_invoke_method(tracker.get(), method, G_TYPE_DOUBLE,
                                                        static_cast<double>(element_id),
                                                        G_TYPE_BOOLEAN, backward, G_TYPE_NONE));
    ReportException(jsc_value_get_context(tracker.get()), method);
  }
  return true;
}

// Turns a reply into what the calling script sees, as a new reference. An exception is raised on
// the context, and undefined is still returned because a native function has to return some value.
// info may be null and serves only to name the plug-in in the message.
JSCValue* ElementBinder::Answer(JSCContext* context, const ElementInfo* info,
                                const std::string& member, const std::optional<ipc::Reply>& reply,
                                bool is_assignment) {
  // With no reply at all the script gets undefined and no exception, as it does for the gone,
  // refused and no-plug-in statuses below.
  if (!reply) return jsc_value_new_undefined(context);
  // With plug-in name Box and member clear, a wrong count reads "Box.clear: wrong number of
  // arguments"; without info the prefix is "plug-in".
  std::string name = (info != nullptr ? info->plugin_name : std::string("plug-in")) + "." + member;
  switch (reply->status) {
    case ipc::CallStatus::kOk:
      return ToScript(context, reply->value);
    case ipc::CallStatus::kGone:
    case ipc::CallStatus::kRefused:
    case ipc::CallStatus::kNoPlugin:
      return jsc_value_new_undefined(context);
    case ipc::CallStatus::kReadOnly:
      // As for a property without a setter in sloppy script: nothing happens.
      if (is_assignment) return jsc_value_new_undefined(context);
      break;
    case ipc::CallStatus::kArgumentCount:
      jsc_context_throw_with_name(context, "TypeError",
                                  (name + ": wrong number of arguments").c_str());
      return jsc_value_new_undefined(context);
    case ipc::CallStatus::kArgumentType:
      jsc_context_throw_with_name(context, "TypeError",
                                  (name + ": an argument of the wrong type").c_str());
      return jsc_value_new_undefined(context);
    default:
      break;
  }
  // Reached by a read-only status outside an assignment and by statuses without a case of their
  // own; the number is the enum's value.
  jsc_context_throw(context, (name + " failed (status " +
                              std::to_string(static_cast<uint32_t>(reply->status)) + ")")
                                 .c_str());
  return jsc_value_new_undefined(context);
}

// Script passes the element, its type and two parallel arrays of attribute names and values. The
// result is null on failure, otherwise an object with the id and the member names. Script later
// refers to a member by its position, so these lists must keep the order of the reply.
JSCValue* ElementBinder::NativeBind(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  ElementBinder* self = native->binder;
  JSCValue* element = Argument(arguments, 0);
  JSCValue* type = Argument(arguments, 1);
  JSCValue* names = Argument(arguments, 2);
  JSCValue* values = Argument(arguments, 3);
  WebKitWebPage* page = webkit_web_extension_get_page(self->extension_, native->page_id);
  if (page == nullptr || element == nullptr || type == nullptr || names == nullptr ||
      values == nullptr || !jsc_value_is_array(names) || !jsc_value_is_array(values)) {
    return jsc_value_new_null(context);
  }
  ipc::Bind bind;
  bind.page_id = native->page_id;
  // The address is read from the frame itself, not taken from the script's arguments.
  const char* uri = webkit_frame_get_uri(MainFrame(page));
  bind.frame_uri = uri != nullptr ? uri : "";
  bind.mime_type = Text(type);
  Ref<JSCValue> length(jsc_value_object_get_property(names, "length"));
  int32_t count = length ? jsc_value_to_int32(length.get()) : 0;
  // Attributes beyond kMaxAttributes are left out and the bind still goes ahead. Name i belongs to
  // value i.
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < ipc::kMaxAttributes; ++i) {
    Ref<JSCValue> name(jsc_value_object_get_property_at_index(names, static_cast<guint>(i)));
    Ref<JSCValue> value(jsc_value_object_get_property_at_index(values, static_cast<guint>(i)));
    bind.attributes.push_back({ipc::BoundedText(Text(name.get()), ipc::kMaxAttributeBytes),
                               ipc::BoundedText(Text(value.get()), ipc::kMaxAttributeBytes)});
  }
  auto reply = self->client_.Call(bind);
  if (!reply || reply->status != ipc::CallStatus::kOk) return jsc_value_new_null(context);

  ElementInfo info;
  info.page_id = native->page_id;
  info.plugin_name = reply->plugin_name;
  info.methods = reply->methods;
  info.properties = reply->properties;
  info.has_box = reply->has_box;
  // Stored before script receives the id, so the first invoke or property access can already find
  // the member names.
  self->elements_[reply->element_id] = info;
  // Tracking needs the id from the reply, so it can only start now.
  if (info.has_box) self->Track(page, element, reply->element_id);

  JSCValue* description = jsc_value_new_object(context, nullptr, nullptr);
  Ref<JSCValue> id(jsc_value_new_number(context, static_cast<double>(reply->element_id)));
  auto method_strv = Strv(info.methods);
  auto property_strv = Strv(info.properties);
  Ref<JSCValue> methods(jsc_value_new_array_from_strv(context, method_strv.data()));
  Ref<JSCValue> properties(jsc_value_new_array_from_strv(context, property_strv.data()));
  jsc_value_object_set_property(description, "id", id.get());
  jsc_value_object_set_property(description, "methods", methods.get());
  jsc_value_object_set_property(description, "properties", properties.get());
  return description;
}

// Ends a binding. An unknown id, one already unbound or one belonging to another page is ignored,
// so calling this twice does no harm. The result is undefined in each case.
JSCValue* ElementBinder::NativeUnbind(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  ElementBinder* self = native->binder;
  auto id = IdArgument(arguments, 0);
  if (id) {
    auto found = self->elements_.find(*id);
    if (found != self->elements_.end() && found->second.page_id == native->page_id) {
      // Copied first, because erasing the entry invalidates found.
      bool has_box = found->second.has_box;
      self->elements_.erase(found);
      self->client_.Post(ipc::Unbind{*id});
      if (has_box) self->Untrack(native->page_id, *id);
    }
  }
  return jsc_value_new_undefined(context);
}

// Arguments are the element id, the method's position and then the method's own arguments from
// index 2 on. The table lookup only supplies names for error messages; the outcome itself comes
// from the reply.
JSCValue* ElementBinder::NativeInvoke(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  ElementBinder* self = native->binder;
  auto id = IdArgument(arguments, 0);
  auto index = IdArgument(arguments, 1);
  if (!id || !index) return jsc_value_new_undefined(context);
  auto found = self->elements_.find(*id);
  const ElementInfo* info = found != self->elements_.end() ? &found->second : nullptr;
  std::string member = info != nullptr && *index < info->methods.size() ? info->methods[*index]
                                                                        : std::string("method");
  ipc::Invoke invoke;
  invoke.element_id = *id;
  invoke.method_index = static_cast<uint32_t>(*index);
  for (guint i = 2; i < arguments->len; ++i) {
    // The check comes before the append, so exactly kMaxArguments are still sent and one more is
    // answered here without a call.
    if (invoke.arguments.size() == ipc::kMaxArguments) {
      // No plug-in method takes this many; the plug-in would say the same.
      ipc::Reply too_many;
      too_many.status = ipc::CallStatus::kArgumentCount;
      return self->Answer(context, info, member, too_many, false);
    }
    invoke.arguments.push_back(ToValue(Argument(arguments, i)));
  }
  return self->Answer(context, info, member, self->client_.Call(invoke), false);
}

// Shared by get and set: reads the id and the property's position from the first two arguments.
// Returns nothing only when one of them is not a usable number; an unknown element or position
// still yields a target, with "property" as its name. The info pointer refers into elements_ and
// lasts only as long as that entry.
std::optional<ElementBinder::PropertyTarget> ElementBinder::ResolveProperty(
    GPtrArray* arguments) const {
  auto id = IdArgument(arguments, 0);
  auto index = IdArgument(arguments, 1);
  if (!id || !index) return std::nullopt;
  auto found = elements_.find(*id);
  const ElementInfo* info = found != elements_.end() ? &found->second : nullptr;
  std::string member = info != nullptr && *index < info->properties.size()
                           ? info->properties[*index]
                           : std::string("property");
  return PropertyTarget{*id, static_cast<size_t>(*index), info, std::move(member)};
}

JSCValue* ElementBinder::NativeGet(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  ElementBinder* self = native->binder;
  auto target = self->ResolveProperty(arguments);
  if (!target) return jsc_value_new_undefined(context);
  auto reply = self->client_.Call(
      ipc::GetProperty{target->element_id, static_cast<uint32_t>(target->index)});
  return self->Answer(context, target->info, target->member, reply, false);
}

JSCValue* ElementBinder::NativeSet(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  ElementBinder* self = native->binder;
  auto target = self->ResolveProperty(arguments);
  if (!target) return jsc_value_new_undefined(context);
  ipc::SetProperty set;
  set.element_id = target->element_id;
  set.property_index = static_cast<uint32_t>(target->index);
  // A missing third argument is a null pointer here, which ToValue turns into no value.
  set.value = ToValue(Argument(arguments, 2));
  // Answer is called for its exceptions. Its returned value is released, since a setter has no
  // result, and the true flag makes a write to a read-only property pass silently.
  Ref<JSCValue> ignored(
      self->Answer(context, target->info, target->member, self->client_.Call(set), true));
  return jsc_value_new_undefined(context);
}

// Called by the tracker with the id, visibility, x, y, width and height. It is posted without
// waiting for an answer, and fractions are dropped: a width of 120.7 is sent as 120.
JSCValue* ElementBinder::NativeGeometry(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  auto id = IdArgument(arguments, 0);
  // The exact count guarantees that arguments 1 to 5 exist, since Argument would return null for a
  // missing one.
  if (id && arguments->len == 6) {
    ipc::Geometry geometry;
    geometry.element_id = *id;
    geometry.visible = jsc_value_to_boolean(Argument(arguments, 1));
    geometry.x = jsc_value_to_int32(Argument(arguments, 2));
    geometry.y = jsc_value_to_int32(Argument(arguments, 3));
    geometry.width = jsc_value_to_int32(Argument(arguments, 4));
    geometry.height = jsc_value_to_int32(Argument(arguments, 5));
    native->binder->client_.Post(geometry);
  }
  return jsc_value_new_undefined(context);
}

// The tracker's report that a box's element gained focus; posted like geometry, and ignored
// without a usable id.
JSCValue* ElementBinder::NativeFocus(GPtrArray* arguments, NativeContext* native) {
  JSCContext* context = jsc_context_get_current();
  if (auto id = IdArgument(arguments, 0)) native->binder->client_.Post(ipc::Focus{*id});
  return jsc_value_new_undefined(context);
}

}  // namespace ardo::browser
