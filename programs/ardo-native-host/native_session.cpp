/*
 * Serves an extension's requests to create plug-in objects, use them and drop them. HandleMessage
 * parses the text, Handle picks the operation by "op", and an exception on the way becomes an
 * error reply with the request's id. Operations on an existing object go through ElementFor, which
 * checks address and origin and sets calling_origin_ until the message is done. Bundles are loaded
 * on first use and kept, because the objects in elements_ point to them. Page functions that a
 * plug-in calls go out through emit_, apart from the reply.
 */
#include "programs/ardo-native-host/native_session.h"

#include <stdexcept>
#include <vector>

#include "programs/common/element_handle.h"
#include "programs/common/value_json.h"

namespace ardo::native_host {

using nlohmann::json;

namespace {

// Thrown when a request is declined; its text becomes the reply's "error". Allowed catches this
// type alone, so other failures still surface as errors there.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result refers into message and is good only while message lives unchanged.
const std::string& RequiredString(const json& message, const char* field) {
  auto found = message.find(field);
  if (found == message.end() || !found->is_string()) {
    throw Refused(std::string("\"") + field + "\" must be a string");
  }
  return found->get_ref<const std::string&>();
}

int64_t RequiredInteger(const json& message, const char* field) {
  auto found = message.find(field);
  if (found == message.end() || !found->is_number_integer()) {
    throw Refused(std::string("\"") + field + "\" must be a whole number");
  }
  return found->get<int64_t>();
}

// Names the page chose (its element names) and the extension's tokens stay short.
const std::string& ShortString(const json& message, const char* field) {
  const std::string& text = RequiredString(message, field);
  if (text.empty() || text.size() > 128) {
    throw Refused(std::string("\"") + field + "\" must have 1 to 128 characters");
  }
  return text;
}

}  // namespace

ElementAddress AddressOf(const json& message) {
  ElementAddress address;
  address.tab = RequiredInteger(message, "tab");
  address.frame = RequiredInteger(message, "frame");
  address.document = ShortString(message, "document");
  address.element = ShortString(message, "element");
  return address;
}

// One plug-in object and what the session knows about it. It passes itself to plugin as the
// listener, so the order of the fields matters: session and address are built before plugin and
// destroyed after it, and a callback at either time finds them intact.
struct NativeSession::Element final : programs::ElementEvents {
  Element(NativeSession* owner, ElementAddress where, std::string origin_text,
          programs::LoadedBundle* loaded)
      : session(owner),
        address(std::move(where)),
        origin(std::move(origin_text)),
        bundle(loaded),
        plugin(loaded->api(), this) {}

  // The event carries the full address, so that the extension can find the element whose page is
  // meant. A null name goes out as "", since a JSON string cannot be built from a null pointer.
  void CallPageFunction(const char* function_name) override {
    session->emit_({{"event", "pagecall"},
                    {"tab", address.tab},
                    {"frame", address.frame},
                    {"document", address.document},
                    {"element", address.element},
                    {"function", function_name != nullptr ? function_name : ""}});
  }
  // The box's text never leaves the host.
  void FieldTextChanged(const char* /*text*/) override {}

  NativeSession* session;
  ElementAddress address;
  std::string origin;
  // Not owned: bundles_ holds it, and no entry leaves that map before the session ends.
  programs::LoadedBundle* bundle;
  programs::ElementHandle plugin;
  // Set in Create once the plug-in exists; Call offers Prompt only where it is true.
  bool has_box = false;
};

// services and window are kept as plain pointers and must outlive the session. window may be null;
// Prompt is then refused.
NativeSession::NativeSession(std::filesystem::path plugin_dir, const ardo_host_services* services,
                             browser::AllowList allow_list, PasswordWindow* window, EventSink emit,
                             PromptThrottle::Clock clock)
    : plugin_dir_(std::move(plugin_dir)),
      services_(services),
      allow_list_(std::move(allow_list)),
      window_(window),
      prompt_throttle_(std::move(clock)),
      emit_(std::move(emit)) {}

// The plug-in objects go before the bundles that made them.
NativeSession::~NativeSession() { elements_.clear(); }

json NativeSession::HandleMessage(const std::string& text) {
  std::string parse_error;
  std::optional<json> parsed = programs::ParseMessage(text, kMaxMessageDepth, &parse_error);
  if (!parsed) return {{"id", nullptr}, {"ok", false}, {"error", parse_error}};
  json& message = *parsed;
  // Taken before the try block, so that a refusal still carries the id the extension matches
  // replies by. A message that is no object, or has no id, gets null.
  json id = message.is_object() && message.contains("id") ? message["id"] : json(nullptr);
  json reply;
  try {
    if (!message.is_object()) throw Refused("a message is a JSON object");
    reply = Handle(message);
  } catch (const std::exception& error) {
    reply = {{"ok", false}, {"error", error.what()}};
  }
  // Reached after a result and a refusal alike, so the next message does not start under this
  // one's origin.
  calling_origin_.clear();
  reply["id"] = id;
  return reply;
}

json NativeSession::Handle(const json& message) {
  const std::string& op = RequiredString(message, "op");
  if (op == "allowed") return Allowed(message);
  if (op == "create") return Create(message);
  if (op == "destroy") return Destroy(message);
  if (op == "call") return Call(message);
  if (op == "get") return Get(message);
  if (op == "set") return Set(message);
  if (op == "documentShown") return DocumentShown(message);
  if (op == "documentGone") return DocumentGone(message);
  if (op == "tabClosed") return TabClosed(message);
  throw Refused("unknown op \"" + op + "\"");
}

// Callers store and compare ToString() of the result rather than the message's own spelling.
browser::Origin NativeSession::AllowedOrigin(const json& message) const {
  const std::string& text = RequiredString(message, "origin");
  auto origin = browser::ParseOrigin(text);
  // The text must be an origin and nothing more ("https://a.example/path" is
  // no frame's origin); the browsers leave a scheme's default port out.
  bool bare =
      origin && (text == origin->ToString() || text == origin->scheme + "://" + origin->host);
  if (!bare) throw Refused("\"" + text + "\" is not an origin this host serves");
  if (!allow_list_.Allows(*origin)) {
    throw Refused("the origin " + origin->ToString() + " may not use the plug-ins");
  }
  return *origin;
}

// A refusal is the answer here, not a failure: the reply is ok with false. A missing "origin"
// gives false too, because RequiredString throws the same type.
json NativeSession::Allowed(const json& message) {
  try {
    AllowedOrigin(message);
  } catch (const Refused&) {
    return {{"ok", true}, {"result", false}};
  }
  return {{"ok", true}, {"result", true}};
}

// Loads a bundle once per name. The returned reference stays good while others are added, since
// the map holds pointers and nothing erases them. A failed load leaves no entry, so the next
// request tries again.
programs::LoadedBundle& NativeSession::BundleNamed(const std::string& name) {
  auto loaded = bundles_.find(name);
  if (loaded != bundles_.end()) return *loaded->second;
  auto path = programs::FindBundleByName(plugin_dir_, name);
  if (!path) throw Refused("no plug-in \"" + name + "\"");
  std::string reason;
  auto bundle = programs::LoadedBundle::Open(*path, services_, &reason);
  if (!bundle) throw Refused(reason);
  return *bundles_.emplace(name, std::move(bundle)).first->second;
}

// The common gate for Destroy, Call, Get and Set. An object made for another origin gets the same
// refusal as one that does not exist. calling_origin_ is set only after both checks, before the
// caller reaches the plug-in.
NativeSession::Element& NativeSession::ElementFor(const json& message) {
  ElementAddress address = AddressOf(message);
  browser::Origin origin = AllowedOrigin(message);
  auto found = elements_.find(address);
  // An object answers only the origin it was made for.
  if (found == elements_.end() || found->second->origin != origin.ToString()) {
    throw Refused("no element \"" + address.element + "\"");
  }
  calling_origin_ = found->second->origin;
  return *found->second;
}

json NativeSession::Create(const json& message) {
  ElementAddress address = AddressOf(message);
  const std::string origin = AllowedOrigin(message).ToString();
  if (elements_.count(address) != 0) {
    throw Refused("element \"" + address.element + "\" exists already");
  }
  // Counted before the bundle is loaded, so a request over the limits runs no plug-in code.
  size_t in_document = 0;
  size_t of_origin = 0;
  for (const auto& [other, element] : elements_) {
    if (other.tab == address.tab && other.frame == address.frame &&
        other.document == address.document) {
      ++in_document;
    }
    if (element->origin == origin) ++of_origin;
  }
  // The counts leave out the new object, hence >=: the 33rd of a document, the 129th of an origin
  // and the 257th of the session are refused.
  if (elements_.size() >= kMaxElements || of_origin >= kMaxElementsPerOrigin ||
      in_document >= kMaxElementsPerDocument) {
    throw Refused("too many plug-in objects");
  }
  programs::LoadedBundle& bundle = BundleNamed(RequiredString(message, "plugin"));

  std::vector<std::pair<std::string, std::string>> attributes;
  if (message.contains("arguments")) {
    const json& arguments = message["arguments"];
    if (!arguments.is_object()) throw Refused("\"arguments\" must be an object");
    for (const auto& [name, value] : arguments.items()) {
      if (!value.is_string()) throw Refused("argument \"" + name + "\" must be a string");
      attributes.emplace_back(name, value.get<std::string>());
    }
  }
  // Filled in a second pass, when attributes has stopped growing. Growth moves the strings, and a
  // short string keeps its characters inside itself, so pointers taken in the first loop could
  // dangle.
  std::vector<ardo_argument> abi_arguments;
  for (const auto& [name, value] : attributes) {
    abi_arguments.push_back({name.c_str(), value.c_str()});
  }
  // ElementFor does not run for this message, so the origin is set here, ahead of the plug-in's
  // own code.
  calling_origin_ = origin;
  auto element = std::make_unique<Element>(this, address, origin, &bundle);
  // On failure the element is destroyed as the exception leaves, and nothing was entered in
  // elements_ to count against the limits.
  if (!element->plugin.Create(abi_arguments, /*with_container=*/true)) {
    throw Refused("the plug-in could not be created");
  }
  element->has_box = element->plugin.WatchFieldText();
  elements_.emplace(address, std::move(element));
  return {{"ok", true}, {"result", nullptr}};
}

json NativeSession::Destroy(const json& message) {
  Element& element = ElementFor(message);
  elements_.erase(element.address);
  return {{"ok", true}, {"result", nullptr}};
}

json NativeSession::Call(const json& message) {
  Element& element = ElementFor(message);
  const std::string& name = RequiredString(message, "method");
  // The host answers this one itself, before the bundle's methods are searched. For an object
  // without a box the name is looked up like any other.
  if (name == kPromptMethod && element.has_box) return Prompt(element);
  // The page's name only picks an entry; the selector passed to the plug-in comes from the bundle.
  const programs::ExposedMethod* method = element.bundle->FindMethod(name);
  if (method == nullptr) throw Refused("\"" + name + "\" is not a method page script can call");
  std::vector<ardo_value> values = programs::CallArguments(message);
  programs::ResultValue result(element.bundle->api());
  ardo_status status = element.plugin.Invoke(method->selector.c_str(), values, result);
  if (status != ARDO_OK) {
    throw Refused(name + ": " + std::string(programs::StatusText(status)));
  }
  return programs::ResultReply(result.value());
}

json NativeSession::Get(const json& message) {
  Element& element = ElementFor(message);
  const std::string& key = RequiredString(message, "property");
  // Checked against the bundle first, so the plug-in is not asked for a property it does not
  // expose to pages.
  if (!element.bundle->HasProperty(key)) {
    throw Refused("\"" + key + "\" is not a property page script can read");
  }
  programs::ResultValue result(element.bundle->api());
  ardo_status status = element.plugin.GetProperty(key.c_str(), result);
  if (status != ARDO_OK) throw Refused(key + ": " + std::string(programs::StatusText(status)));
  return programs::ResultReply(result.value());
}

json NativeSession::Set(const json& message) {
  Element& element = ElementFor(message);
  const std::string& key = RequiredString(message, "property");
  if (!element.bundle->HasProperty(key)) {
    throw Refused("\"" + key + "\" is not a property page script can assign");
  }
  // Only an absent key is refused here; an explicit null goes on to ArgumentFromJson. The check
  // has to come first, as operator[] on a const json needs the key to exist.
  if (!message.contains("value")) throw Refused("\"value\" is missing");
  std::string reason;
  auto value = programs::ArgumentFromJson(message["value"], &reason);
  if (!value) throw Refused("value: " + reason);
  ardo_status status = element.plugin.SetProperty(key.c_str(), *value);
  if (status != ARDO_OK) throw Refused(key + ": " + std::string(programs::StatusText(status)));
  return {{"ok", true}, {"result", nullptr}};
}

// The box's whole life in this host: the window opens (the page's focus
// function runs), the user types there, Return or OK settles the text (the
// page's Return function runs), Cancel or closing clears it; the page's blur
// function runs when the window goes. No message is read while the window is
// open, so the page learns nothing of the typing but that it goes on.
json NativeSession::Prompt(Element& element) {
  // Holds a reference to element and is lent to the window for the length of Ask, so the window
  // must not keep it.
  auto deliver = [&element](ardo_user_action action, const char* text, uint16_t key_code) {
    ardo_user_event event{};
    event.action = action;
    event.text = text;
    event.key_code = key_code;
    element.plugin.UserEvent(event);
  };
  // Asked before the window, so a refused page puts nothing on the screen.
  if (!prompt_throttle_.MayShow(element.origin)) {
    throw Refused("Prompt: the user cancelled the password window " +
                  std::to_string(PromptThrottle::kCancelsAllowed) +
                  " times; it is not shown again for a minute");
  }
  PromptOutcome outcome =
      window_ != nullptr ? window_->Ask(element.origin, deliver) : PromptOutcome::kUnavailable;
  // Leaves before the throttle hears of it: a missing display is neither a cancel nor a success.
  // No end of editing is delivered either.
  if (outcome == PromptOutcome::kUnavailable) {
    throw Refused("Prompt: no password window can be shown (no display)");
  }
  if (outcome == PromptOutcome::kCancelled) {
    prompt_throttle_.Cancelled(element.origin);
    // Clearing comes before the end of editing, so the box is already empty when the page's blur
    // function is called.
    deliver(ARDO_USER_CLEAR, nullptr, 0);
  } else {
    prompt_throttle_.Settled(element.origin);
  }
  deliver(ARDO_USER_END_EDITING, nullptr, 0);
  // Cancelling is an ok reply with 0, which a page can tell from the errors above.
  return {{"ok", true}, {"result", outcome == PromptOutcome::kSettled ? 1 : 0}};
}

// Erasing an entry destroys its plug-in object on the spot. erase returns the following iterator,
// which is why the loop header does not advance.
void NativeSession::DestroyWhere(const std::function<bool(const ElementAddress&)>& doomed) {
  for (auto it = elements_.begin(); it != elements_.end();) {
    it = doomed(it->first) ? elements_.erase(it) : std::next(it);
  }
}

// A frame shows a new document: the objects of its earlier ones go.
json NativeSession::DocumentShown(const json& message) {
  int64_t tab = RequiredInteger(message, "tab");
  int64_t frame = RequiredInteger(message, "frame");
  const std::string& document = ShortString(message, "document");
  // If "d2" is shown in tab 1, frame 0, the objects of "d1" there go, but those "d2" has already
  // made stay.
  DestroyWhere([&](const ElementAddress& address) {
    return address.tab == tab && address.frame == frame && address.document != document;
  });
  return {{"ok", true}, {"result", nullptr}};
}

json NativeSession::DocumentGone(const json& message) {
  int64_t tab = RequiredInteger(message, "tab");
  int64_t frame = RequiredInteger(message, "frame");
  const std::string& document = ShortString(message, "document");
  // Only the named document is hit, so a late message about "d1" leaves the objects of its
  // successor in the same frame alone.
  DestroyWhere([&](const ElementAddress& address) {
    return address.tab == tab && address.frame == frame && address.document == document;
  });
  return {{"ok", true}, {"result", nullptr}};
}

json NativeSession::TabClosed(const json& message) {
  int64_t tab = RequiredInteger(message, "tab");
  // Takes in every frame and document of the tab; a tab without objects gets the same ok reply.
  DestroyWhere([&](const ElementAddress& address) { return address.tab == tab; });
  return {{"ok", true}, {"result", nullptr}};
}

}  // namespace ardo::native_host
