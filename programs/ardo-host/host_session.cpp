/*
 * Runs plug-in elements for a client that speaks JSON, one request per line. HandleLine parses a
 * line, Handle picks the operation by its "op", and exceptions thrown on the way become error
 * replies. Bundles are opened on first use and kept for the session, while elements are kept by
 * the client's id until destroyed. Calls into an element's plug-in run inside a BundleCalls scope,
 * because a plug-in can raise events whose receiver sends further requests, including one that
 * destroys the element in use.
 */
#include "programs/ardo-host/host_session.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/secure_wipe.h"
#include "programs/common/element_handle.h"
#include "programs/common/value_json.h"

namespace ardo::programs {

using nlohmann::json;

// One created element, and the receiver of its plug-in's events, which it passes to the session's
// sink tagged with its id. The plug-in handle is given this object's address, so an Element is
// held by pointer and does not move.
struct HostSession::Element final : ElementEvents {
  Element(HostSession* owner, std::string element_id, LoadedBundle* loaded)
      : session(owner), id(std::move(element_id)), bundle(loaded), plugin(loaded->api(), this) {}

  void CallPageFunction(const char* function_name) override {
    session->emit_({{"event", "pagecall"},
                    {"element", id},
                    {"function", function_name != nullptr ? function_name : ""}});
  }
  // The length counts bytes, not characters: a two-byte UTF-8 letter counts as 2. Null counts as
  // 0.
  void FieldTextChanged(const char* text) override {
    // The text itself stays inside the plug-in; its length tells a script
    // (and a test) that the box was emptied.
    session->emit_({{"event", "fieldtext"},
                    {"element", id},
                    {"length", text != nullptr ? std::strlen(text) : 0}});
  }

  HostSession* session;
  std::string id;
  // Not owned. The session drops no bundle before its elements are gone, so the pointer stays
  // valid.
  LoadedBundle* bundle;
  // Declared last, so it is built after the fields its events use and destroyed before them.
  ElementHandle plugin;
};

namespace {

// A "type" request carries typed text: it is overwritten once handled.
void WipeTypedText(json& request) {
  if (!request.is_object()) return;
  auto text = request.find("text");
  if (text == request.end() || !text->is_string()) return;
  // A reference to the string inside the request: wiping a copy would leave the typed text in
  // place.
  auto& bytes = text->get_ref<std::string&>();
  if (!bytes.empty()) SecureWipe(bytes.data(), bytes.size());
}

// A missing field and one of another type give the same error. The returned reference points into
// the request and lives no longer than it does.
const std::string& RequiredString(const json& request, const char* field) {
  auto found = request.find(field);
  if (found == request.end() || !found->is_string()) {
    throw std::runtime_error(std::string("\"") + field + "\" must be a string");
  }
  return found->get_ref<const std::string&>();
}

}  // namespace

HostSession::HostSession(std::filesystem::path plugin_dir, const ardo_host_services* services,
                         EventSink emit)
    : plugin_dir_(std::move(plugin_dir)), services_(services), emit_(std::move(emit)) {}

// The plug-in objects go before the bundles that made them.
HostSession::~HostSession() { elements_.clear(); }

json HostSession::HandleLine(const std::string& line) {
  std::string parse_error;
  std::optional<json> parsed = ParseMessage(line, kMaxRequestDepth, &parse_error);
  // A line that does not parse has no id to send back, so the reply carries null.
  if (!parsed) return {{"id", nullptr}, {"ok", false}, {"error", parse_error}};
  json& request = *parsed;
  json reply;
  // Copied before the work starts, so that an error reply can carry it too. It may be any JSON
  // value, and the contains check keeps the lookup from adding an "id" to the request.
  json id = request.is_object() && request.contains("id") ? request["id"] : json(nullptr);
  try {
    if (!request.is_object()) throw std::runtime_error("a request is a JSON object");
    reply = Handle(request);
    reply["id"] = id;
  } catch (const std::exception& error) {
    reply = {{"id", id}, {"ok", false}, {"error", error.what()}};
  }
  // Placed after the catch, so the text is overwritten when the request failed as well.
  WipeTypedText(request);
  return reply;
}

json HostSession::Handle(const json& request) {
  const std::string& op = RequiredString(request, "op");
  if (op == "create") return Create(request);
  if (op == "destroy") return Destroy(request);
  if (op == "call") return Call(request);
  if (op == "get") return Get(request);
  if (op == "set") return Set(request);
  if (op == "user") return User(request);
  if (op == "exposure") return Exposure(request);
  if (op == "plugins") return Plugins();
  throw std::runtime_error("unknown op \"" + op + "\"");
}

// Finds the bundle a request names, by path in "bundle" or by name in "plugin"; "bundle" wins if
// both are given. A bundle not seen before is opened and kept.
LoadedBundle& HostSession::BundleFor(const json& request) {
  std::filesystem::path path;
  if (request.contains("bundle")) {
    path = RequiredString(request, "bundle");
  } else {
    const std::string& name = RequiredString(request, "plugin");
    auto found = FindBundleByName(plugin_dir_, name);
    if (!found) {
      throw std::runtime_error("no plug-in \"" + name + "\" in " + plugin_dir_.string());
    }
    path = *found;
  }
  std::error_code error;
  // Different spellings of one path, such as dir/./a and dir/a, should lead to the same map entry
  // and not load the bundle twice. If the path cannot be resolved it is used as given.
  auto canonical = std::filesystem::weakly_canonical(path, error);
  if (!error) path = canonical;
  auto loaded = bundles_.find(path);
  if (loaded != bundles_.end()) return *loaded->second;
  std::string reason;
  auto bundle = LoadedBundle::Open(path, services_, &reason);
  // A failure is not remembered: the next request for this path tries again.
  if (!bundle) throw std::runtime_error(reason);
  // The map owns bundles by pointer and the session erases none, so the reference holds for the
  // session's lifetime.
  return *bundles_.emplace(path, std::move(bundle)).first->second;
}

// The reference is good until Destroy takes the element out of the table.
HostSession::Element& HostSession::ElementFor(const json& request) {
  const std::string& id = RequiredString(request, "element");
  auto found = elements_.find(id);
  if (found == elements_.end()) throw std::runtime_error("no element \"" + id + "\"");
  return *found->second;
}

json HostSession::Create(const json& request) {
  const std::string& id = RequiredString(request, "element");
  // Refused before the bundle is looked up, so a duplicate id loads nothing.
  if (elements_.count(id) != 0) throw std::runtime_error("element \"" + id + "\" exists already");
  LoadedBundle& bundle = BundleFor(request);

  // Owns the strings that abi_arguments points to. It is filled completely first, because growing
  // the vector can move short strings and leave earlier pointers dangling.
  std::vector<std::pair<std::string, std::string>> attributes;
  if (request.contains("arguments")) {
    const json& arguments = request["arguments"];
    if (!arguments.is_object()) throw std::runtime_error("\"arguments\" must be an object");
    for (const auto& [name, value] : arguments.items()) {
      if (!value.is_string()) {
        throw std::runtime_error("argument \"" + name + "\" must be a string");
      }
      attributes.emplace_back(name, value.get<std::string>());
    }
  }
  bool with_container = true;
  if (request.contains("container")) {
    if (!request["container"].is_boolean())
      throw std::runtime_error("\"container\" must be true or false");
    with_container = request["container"].get<bool>();
  }

  auto element = std::make_unique<Element>(this, id, &bundle);
  std::vector<ardo_argument> abi_arguments;
  for (const auto& [name, value] : attributes)
    abi_arguments.push_back({name.c_str(), value.c_str()});
  {
    // Marks bundle code as running, so that a Destroy arriving through an event waits for it to
    // return.
    BundleCalls::Scope call(calls_);
    if (!element->plugin.Create(abi_arguments, with_container)) {
      throw std::runtime_error("the plug-in could not be created");
    }
    // Only a box has text to watch; other plug-ins say they have none.
    element->plugin.WatchFieldText();
  }
  // Entered in the table only once created: after a failure the id remains free, and until this
  // line other requests are told that the element does not exist.
  elements_.emplace(id, std::move(element));
  return {{"ok", true}, {"result", nullptr}};
}

// Removes the element from the table and destroys its plug-in now or, during a bundle call, after
// that call. The reply is the same in both cases, and the id can be used again at once.
json HostSession::Destroy(const json& request) {
  Element& element = ElementFor(request);
  auto found = elements_.find(element.id);
  // Out of the table at once; the object itself waits for a bundle call in
  // progress to return (an event sink may run requests from its events).
  std::shared_ptr<Element> owned = std::move(found->second);
  elements_.erase(found);
  // During a call the plug-in outlives its table entry for a while, so it is silenced now and not
  // left until the deferred step runs.
  if (calls_.InCall()) owned->plugin.Silence();
  // The closure shares ownership of the element, which keeps it alive until the deferred
  // destruction has run.
  calls_.RunOrDefer([this, owned] {
    BundleCalls::Scope call(calls_);
    owned->plugin.Destroy();
  });
  return {{"ok", true}, {"result", nullptr}};
}

json HostSession::Call(const json& request) {
  Element& element = ElementFor(request);
  const std::string& name = RequiredString(request, "method");
  // Page script uses the script name; the plug-in is invoked by the selector found for it. A name
  // without an entry is refused before any plug-in code runs.
  const ExposedMethod* method = element.bundle->FindMethod(name);
  if (method == nullptr) {
    throw std::runtime_error("\"" + name + "\" is not a method page script can call");
  }
  std::vector<ardo_value> values = CallArguments(request);
  ResultValue result(element.bundle->api());
  ardo_status status;
  {
    // Once this scope closes, a deferred Destroy may have freed the element, so the lines after it
    // use only local values and the request. Get, Set and User follow the same rule.
    BundleCalls::Scope call(calls_);
    status = element.plugin.Invoke(method->selector.c_str(), values, result);
  }
  if (status != ARDO_OK) throw std::runtime_error(name + ": " + std::string(StatusText(status)));
  return ResultReply(result.value());
}

json HostSession::Get(const json& request) {
  Element& element = ElementFor(request);
  const std::string& key = RequiredString(request, "property");
  // An unlisted property is refused here, without asking the plug-in.
  if (!element.bundle->HasProperty(key)) {
    throw std::runtime_error("\"" + key + "\" is not a property page script can read");
  }
  ResultValue result(element.bundle->api());
  ardo_status status;
  {
    BundleCalls::Scope call(calls_);
    status = element.plugin.GetProperty(key.c_str(), result);
  }
  if (status != ARDO_OK) throw std::runtime_error(key + ": " + std::string(StatusText(status)));
  return ResultReply(result.value());
}

json HostSession::Set(const json& request) {
  Element& element = ElementFor(request);
  const std::string& key = RequiredString(request, "property");
  if (!element.bundle->HasProperty(key)) {
    throw std::runtime_error("\"" + key + "\" is not a property page script can assign");
  }
  // An explicit null passes this check; ArgumentFromJson decides what becomes of it.
  if (!request.contains("value")) throw std::runtime_error("\"value\" is missing");
  std::string reason;
  auto value = ArgumentFromJson(request["value"], &reason);
  if (!value) throw std::runtime_error("value: " + reason);
  ardo_status status;
  {
    BundleCalls::Scope call(calls_);
    status = element.plugin.SetProperty(key.c_str(), *value);
  }
  if (status != ARDO_OK) throw std::runtime_error(key + ": " + std::string(StatusText(status)));
  return {{"ok", true}, {"result", nullptr}};
}

json HostSession::User(const json& request) {
  Element& element = ElementFor(request);
  const std::string& action = RequiredString(request, "action");
  // Starts zeroed, so an action that sets no text or key code hands over null and 0.
  ardo_user_event event{};
  if (action == "focus") {
    event.action = ARDO_USER_BEGIN_EDITING;
  } else if (action == "blur") {
    event.action = ARDO_USER_END_EDITING;
  } else if (action == "type") {
    event.action = ARDO_USER_TYPE;
    // Handed over in place, never copied; HandleLine wipes it afterwards.
    event.text = RequiredString(request, "text").c_str();
  } else if (action == "clear") {
    event.action = ARDO_USER_CLEAR;
  } else if (action == "keyup") {
    event.action = ARDO_USER_KEY_UP;
    // The range is checked before the narrowing cast: 65536 would otherwise become 0. Negative
    // numbers and fractions are not unsigned in the parsed JSON, so -1 and 13.5 are refused as
    // well.
    if (!request.contains("keyCode") || !request["keyCode"].is_number_unsigned() ||
        request["keyCode"].get<uint64_t>() > 0xFFFF) {
      throw std::runtime_error("\"keyCode\" must be a whole number from 0 to 65535");
    }
    event.key_code = static_cast<uint16_t>(request["keyCode"].get<uint64_t>());
  } else {
    throw std::runtime_error("unknown user action \"" + action + "\"");
  }
  ardo_status status;
  {
    BundleCalls::Scope call(calls_);
    status = element.plugin.UserEvent(event);
  }
  if (status != ARDO_OK) throw std::runtime_error(action + ": " + std::string(StatusText(status)));
  json result = nullptr;
  // Only the two editing actions report the plug-in's answer, as true or false; the others reply
  // with null.
  if (event.action == ARDO_USER_BEGIN_EDITING || event.action == ARDO_USER_END_EDITING) {
    result = event.answer != 0;
  }
  return {{"ok", true}, {"result", result}};
}

// Tells what a bundle exposes to page script, without needing an element. A "selector" is looked
// at first, then a "key"; with neither, the reply describes the whole bundle.
json HostSession::Exposure(const json& request) {
  LoadedBundle& bundle = BundleFor(request);
  const ardo_plugin& api = bundle.api();
  if (request.contains("selector")) {
    const std::string& selector = RequiredString(request, "selector");
    const char* name = api.web_script_name_for_selector(selector.c_str());
    // A selector for which the plug-in gives no script name is reported with a null scriptName,
    // since JSON cannot be built from a null string pointer.
    return {{"ok", true},
            {"result",
             {{"selector", selector},
              {"excluded", api.is_selector_excluded_from_web_script(selector.c_str()) != 0},
              {"scriptName", name != nullptr ? json(name) : json(nullptr)}}}};
  }
  if (request.contains("key")) {
    const std::string& key = RequiredString(request, "key");
    return {{"ok", true},
            {"result",
             {{"key", key}, {"excluded", api.is_key_excluded_from_web_script(key.c_str()) != 0}}}};
  }
  json methods = json::array();
  for (const auto& method : bundle.methods()) {
    methods.push_back({{"scriptName", method.script_name}, {"selector", method.selector}});
  }
  return {{"ok", true},
          {"result",
           {{"name", api.name},
            {"mimeType", api.mime_type},
            {"buildNotes", api.build_notes != nullptr ? api.build_notes : ""},
            {"methods", methods},
            {"properties", bundle.properties()}}}};
}

// Listing goes through BundleFor, so it opens each bundle found and keeps it for later requests.
json HostSession::Plugins() {
  json list = json::array();
  for (const auto& path : ListBundles(plugin_dir_)) {
    std::string reason;
    try {
      LoadedBundle& bundle = BundleFor(json{{"bundle", path.string()}});
      list.push_back(
          {{"name", bundle.name()}, {"mimeType", bundle.mime_type()}, {"path", path.string()}});
    } catch (const std::exception& error) {
      // A bundle that fails to open becomes an entry with its error, and the listing goes on with
      // the next one.
      list.push_back({{"path", path.string()}, {"error", error.what()}});
    }
  }
  return {{"ok", true}, {"result", list}};
}

}  // namespace ardo::programs
