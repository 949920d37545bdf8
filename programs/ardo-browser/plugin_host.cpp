/*
 * Keeps the table of live plug-in elements and carries the requests of web processes to the bundle
 * objects behind them. A Bind must pass the page, origin, bundle and count checks before an object
 * is made; later requests reach it by element id and connection, then by an index into the
 * bundle's method or property list. Work on an object runs inside a CallScope, which sets current_
 * so that the bundle's callbacks know for which page and origin they ask. Such a callback can let
 * other events in, so a destroy or a user event that arrives during a call waits until no call is
 * running.
 */
#include "programs/ardo-browser/plugin_host.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "programs/common/element_handle.h"

namespace ardo::browser {
namespace {

// Enough for any real form; a page that makes elements in a loop stops here.
constexpr size_t kMaxElementsPerPage = 64;

// Every status a bundle can give, and what page script gets for it.
constexpr std::pair<ardo_status, ipc::CallStatus> kCallStatusOf[] = {
    {ARDO_OK, ipc::CallStatus::kOk},
    {ARDO_ERROR_UNKNOWN_SELECTOR, ipc::CallStatus::kUnknownSelector},
    {ARDO_ERROR_EXCLUDED, ipc::CallStatus::kExcluded},
    {ARDO_ERROR_ARGUMENT_COUNT, ipc::CallStatus::kArgumentCount},
    {ARDO_ERROR_ARGUMENT_TYPE, ipc::CallStatus::kArgumentType},
    {ARDO_ERROR_UNKNOWN_KEY, ipc::CallStatus::kUnknownKey},
    {ARDO_ERROR_READ_ONLY, ipc::CallStatus::kReadOnly},
    {ARDO_ERROR_NO_PASSWORD_FIELD, ipc::CallStatus::kNoPasswordField},
    {ARDO_ERROR_BAD_REQUEST, ipc::CallStatus::kBadRequest},
    {ARDO_ERROR_INTERNAL, ipc::CallStatus::kInternal},
};

// The wire carries the status's number: the two enumerations agree on each.
constexpr bool StatusesAgree() {
  for (const auto& [abi, call] : kCallStatusOf) {
    if (static_cast<uint32_t>(abi) != static_cast<uint32_t>(call)) return false;
  }
  return true;
}
// Compares only the rows that the table has; the size check below finds a status without a row.
static_assert(StatusesAgree(), "ipc::CallStatus must mirror ardo_status");
// The table has ten rows, so ARDO_ERROR_INTERNAL must be 9. A new status that pushes it to 10
// stops the build until it has its own row.
static_assert(std::size(kCallStatusOf) == ARDO_ERROR_INTERNAL + 1, "a status is missing");

// A number that is not in the table, which a bundle could still return, becomes kInternal, so the
// page gets only statuses the table lists.
ipc::CallStatus FromAbi(ardo_status status) {
  for (const auto& [abi, call] : kCallStatusOf) {
    if (abi == status) return call;
  }
  return ipc::CallStatus::kInternal;
}

// Points into value.text, which outlives the bundle call.
ardo_value ToAbi(const ipc::Value& value) {
  // Zeroed first, so that the members the kind does not use hold nothing stray.
  ardo_value out{};
  switch (value.kind) {
    case ipc::ValueKind::kNone:
      out.kind = ARDO_VALUE_NONE;
      break;
    case ipc::ValueKind::kString:
      out.kind = ARDO_VALUE_STRING;
      out.string = value.text.c_str();
      break;
    case ipc::ValueKind::kInt32:
      out.kind = ARDO_VALUE_INT32;
      out.int32 = value.int32;
      break;
    case ipc::ValueKind::kUint32:
      out.kind = ARDO_VALUE_UINT32;
      out.uint32 = value.uint32;
      break;
  }
  return out;
}

// A null string from the bundle becomes an empty string value, not "none". A kind outside the
// listed ones leaves the default Value.
ipc::Value FromAbi(const ardo_value& value) {
  ipc::Value out;
  switch (value.kind) {
    case ARDO_VALUE_STRING:
      out.kind = ipc::ValueKind::kString;
      out.text = ipc::BoundedText(value.string != nullptr ? value.string : "");
      break;
    case ARDO_VALUE_INT32:
      out.kind = ipc::ValueKind::kInt32;
      out.int32 = value.int32;
      break;
    case ARDO_VALUE_UINT32:
      out.kind = ipc::ValueKind::kUint32;
      out.uint32 = value.uint32;
      break;
    case ARDO_VALUE_NONE:
      break;
  }
  return out;
}

ipc::Reply StatusReply(ipc::CallStatus status) {
  ipc::Reply reply;
  reply.status = status;
  return reply;
}

}  // namespace

// One bound element: the bundle's object and what was established at bind time about who may use
// it. The handle gets this struct's address for its events, so an Element must not move; the table
// therefore holds it by unique_ptr.
struct PluginHost::Element final : programs::ElementEvents {
  Element(PluginHost* owner, const programs::LoadedBundle* loaded)
      : host(owner), bundle(loaded), plugin(loaded->api(), this) {}

  // Names the page and origin recorded at bind time, not what the page shows at the moment of the
  // call. A null name is dropped.
  void CallPageFunction(const char* function_name) override {
    if (function_name == nullptr) return;
    host->ui_->CallPageFunction(page_id, origin, function_name);
  }
  void FieldTextChanged(const char* text) override {
    host->ui_->SetBoxText(id, text != nullptr ? text : "");
  }
  // Destroyed once the bundle call in progress returns.
  bool doomed() const { return plugin.silenced(); }

  PluginHost* host;
  uint64_t id = 0;
  // The connection that bound the element; Find turns away requests from another one.
  uint64_t connection = 0;
  uint64_t page_id = 0;
  Origin origin;
  const programs::LoadedBundle* bundle;
  // Set from WatchFieldText at bind time. Without it the element gets no native box, no user
  // events and no password check in Call.
  bool has_box = false;
  // Last, so that it is destroyed first, while the members its events use still exist.
  programs::ElementHandle plugin;
};

// Marks a bundle call in progress and names its element for the prompt; the
// outermost one carries out what waited for it.
class PluginHost::CallScope {
 public:
  // Remembers the element of the outer call, because calls nest. If a prompt of element 3 lets in
  // a call on element 5, current_ goes from 3 to 5 and back to 3 when the inner scope ends.
  CallScope(PluginHost* host, const Element* element)
      : host_(host), previous_(host->current_), call_(host->calls_) {
    host_->current_ = element;
  }
  // Runs before call_ is destroyed, so deferred work that starts there no longer sees this element
  // as the current one.
  ~CallScope() { host_->current_ = previous_; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  PluginHost* host_;
  const Element* previous_;
  // Must stay the last member: its destructor then runs first of the members, right after current_
  // is restored.
  programs::BundleCalls::Scope call_;
};

PluginHost::PluginHost(HostUi* ui, AllowList allow_list)
    : ui_(ui), allow_list_(std::move(allow_list)) {
  // Bundles get this table's address when they are opened, and the thunks turn host_data back into
  // the host. The host must therefore stay at its address while bundles are loaded.
  services_.struct_size = sizeof(ardo_host_services);
  services_.host_data = this;
  services_.ask_secret = &AskSecretThunk;
  services_.call_origin = &CallOriginThunk;
  services_.approve_signature = &ApproveSignatureThunk;
}

PluginHost::~PluginHost() {
  // Dropped first, so that the scopes ending in the destroys below find no events to deliver.
  pending_events_.clear();
  while (!elements_.empty()) {
    uint64_t id = elements_.begin()->first;
    Destroy(id);
    // Does nothing after a completed Destroy. If a bundle call is in progress, Destroy only defers
    // and leaves the entry, and without this line the loop would not end.
    elements_.erase(id);
  }
}

// A bundle that fails to open is logged and passed over, and the rest still load. Types are
// compared in lower case and the first bundle for a type wins, so the order of ListBundles decides
// between two for the same type.
void PluginHost::LoadBundles(const std::filesystem::path& plugin_dir) {
  for (const auto& path : programs::ListBundles(plugin_dir)) {
    std::string error;
    auto bundle = programs::LoadedBundle::Open(path, &services_, &error);
    if (!bundle) {
      ui_->Log("cannot load " + error);
      continue;
    }
    std::string mime = Lower(bundle->mime_type());
    bool taken = std::any_of(bundles_.begin(), bundles_.end(), [&](const auto& loaded) {
      return Lower(loaded->mime_type()) == mime;
    });
    if (taken) {
      ui_->Log(path.string() + ": a bundle for " + mime + " is loaded already; skipped");
      continue;
    }
    ui_->Log("loaded " + std::string(bundle->name()) + " (" + mime + ") from " + path.string() +
             (bundle->api().build_notes != nullptr && bundle->api().build_notes[0] != '\0'
                  ? std::string(", ") + bundle->api().build_notes
                  : std::string()));
    bundles_.push_back(std::move(bundle));
  }
  if (bundles_.empty()) ui_->Log("no plug-in bundle in " + plugin_dir.string());
}

std::vector<std::string> PluginHost::MimeTypes() const {
  std::vector<std::string> types;
  for (const auto& bundle : bundles_) types.push_back(Lower(bundle->mime_type()));
  return types;
}

// Bind, Invoke, GetProperty and SetProperty get a reply. The other requests return nullopt, also
// when the id is unknown or belongs to another connection, in which case they do nothing.
std::optional<ipc::Reply> PluginHost::Handle(uint64_t connection, const ipc::Request& request) {
  if (const auto* bind = std::get_if<ipc::Bind>(&request)) return BindElement(connection, *bind);
  if (const auto* invoke = std::get_if<ipc::Invoke>(&request)) return Call(connection, *invoke);
  if (const auto* get = std::get_if<ipc::GetProperty>(&request)) return Get(connection, *get);
  if (const auto* set = std::get_if<ipc::SetProperty>(&request)) return Set(connection, *set);
  if (const auto* unbind = std::get_if<ipc::Unbind>(&request)) {
    // Destroy does not look at the connection; Find is what keeps a web process from unbinding
    // another one's element.
    if (Find(connection, unbind->element_id) != nullptr) Destroy(unbind->element_id);
  } else if (const auto* reset = std::get_if<ipc::ResetPage>(&request)) {
    // Both must match: a web process can reset a page only as far as its own elements go.
    DestroyWhere([&](const Element& element) {
      return element.connection == connection && element.page_id == reset->page_id;
    });
  } else if (const auto* geometry = std::get_if<ipc::Geometry>(&request)) {
    if (Element* element = Find(connection, geometry->element_id); element && element->has_box) {
      ui_->PlaceBox(element->id, *geometry);
    }
  } else if (const auto* focus = std::get_if<ipc::Focus>(&request)) {
    if (Element* element = Find(connection, focus->element_id); element && element->has_box) {
      ui_->FocusBox(element->id);
    }
  }
  return std::nullopt;
}

// Nothing is made until all checks have passed. The bundle lookup comes after the origin checks,
// so a page off the allow-list gets kRefused whether or not a bundle for the type is loaded.
ipc::Reply PluginHost::BindElement(uint64_t connection, const ipc::Bind& bind) {
  std::string tag = "<" + bind.mime_type + ">";
  if (!ui_->HasPage(bind.page_id)) {
    ui_->Log("a web process asked for " + tag + " of a page that is not shown; refused");
    return StatusReply(ipc::CallStatus::kRefused);
  }
  auto origin = ParseOrigin(bind.frame_uri);
  if (!origin || !allow_list_.Allows(*origin)) {
    ui_->Log((origin ? origin->ToString() : "a page without an http(s) origin") +
             " is not in the allow-list: no plug-in object for " + tag);
    return StatusReply(ipc::CallStatus::kRefused);
  }
  // The web process names its document; the view must have committed a
  // document of the same origin (a lying or outdated web process gets nothing).
  auto shown_uri = ui_->CommittedUri(bind.page_id, *origin);
  // Only origins are compared, so a document at another path of the same origin passes.
  auto shown = shown_uri ? ParseOrigin(*shown_uri) : std::nullopt;
  if (!shown || *shown != *origin) {
    ui_->Log("a web process asked for " + tag + " as " + origin->ToString() +
             " but the view shows " +
             (shown ? shown->ToString() : std::string("a page without an http(s) origin")) +
             "; refused");
    return StatusReply(ipc::CallStatus::kRefused);
  }
  std::string mime = Lower(bind.mime_type);
  const programs::LoadedBundle* bundle = nullptr;
  for (const auto& loaded : bundles_) {
    if (Lower(loaded->mime_type()) == mime) bundle = loaded.get();
  }
  if (bundle == nullptr) return StatusReply(ipc::CallStatus::kNoPlugin);
  // Doomed elements are still in the table but do not count. With 64 entries of which 2 wait for
  // their destroy, the count is 62 and a new element is allowed; at 64 live ones it is refused.
  size_t on_page =
      static_cast<size_t>(std::count_if(elements_.begin(), elements_.end(), [&](const auto& entry) {
        return entry.second->page_id == bind.page_id && !entry.second->doomed();
      }));
  if (on_page >= kMaxElementsPerPage) {
    ui_->Log(origin->ToString() + " has " + std::to_string(on_page) +
             " plug-in elements already: no plug-in object for " + tag);
    return StatusReply(ipc::CallStatus::kRefused);
  }

  auto element = std::make_unique<Element>(this, bundle);
  // Set before the bundle makes the object, because an event during creation already passes on the
  // id, page and origin.
  element->id = next_element_id_++;
  element->connection = connection;
  element->page_id = bind.page_id;
  element->origin = *origin;

  // Holds pointers into the strings of bind, which must stay unchanged until Create returns.
  std::vector<ardo_argument> arguments;
  arguments.reserve(bind.attributes.size());
  for (const auto& attribute : bind.attributes) {
    arguments.push_back({attribute.name.c_str(), attribute.value.c_str()});
  }
  bool made = false;
  {
    // In a scope of its own, so that the bundle may ask the host for things while it makes the
    // object. The element is not in the table yet, so no request can reach it during this call.
    CallScope scope(this, element.get());
    made = element->plugin.Create(arguments, true);
    if (made) element->has_box = element->plugin.WatchFieldText();
  }
  // The element was never in the table and has no box, so dropping the unique_ptr is all the
  // cleanup needed.
  if (!made) {
    ui_->Log(std::string(bundle->name()) + " could not make a plug-in object for " + tag);
    return StatusReply(ipc::CallStatus::kInternal);
  }

  ipc::Reply reply;
  reply.element_id = element->id;
  reply.plugin_name = std::string(bundle->name());
  reply.has_box = element->has_box;
  // The web process later names a method by its place in this list: method_index 2 means
  // methods()[2]. The order must stay that of the bundle, and the same holds for the properties.
  for (const auto& method : bundle->methods()) reply.methods.push_back(method.script_name);
  reply.properties = bundle->properties();
  // Copied out now, because element is null after the move into the table.
  uint64_t id = element->id;
  bool has_box = element->has_box;
  elements_.emplace(id, std::move(element));
  // Only after the element is in the table, since an event from the new box is looked up there and
  // would be dropped.
  if (has_box) ui_->CreateBox(id, bind.page_id);
  return reply;
}

// An id that Find does not accept gives kGone, an index past the list kBadRequest. The password
// check comes before the bundle is called, so a method held back there has no effect on the object
// at all.
ipc::Reply PluginHost::Call(uint64_t connection, const ipc::Invoke& invoke) {
  Element* element = Find(connection, invoke.element_id);
  if (element == nullptr) return StatusReply(ipc::CallStatus::kGone);
  const auto& methods = element->bundle->methods();
  if (invoke.method_index >= methods.size()) return StatusReply(ipc::CallStatus::kBadRequest);
  // The bundle marks what reads or changes the typed password; the box's
  // state decides whether the page may have that now.
  unsigned password_use = methods[invoke.method_index].password_use;
  // A reading method needs kSettled and otherwise gets an empty string. A changing method is held
  // back only in kTyping and goes through in kUnsettled. A method marked as both gets the reader's
  // answer while the user types, because that test comes first.
  if (element->has_box && password_use != ARDO_PASSWORD_UNUSED) {
    BoxText state = ui_->BoxTextState(element->id);
    if ((password_use & ARDO_PASSWORD_READS) != 0 && state != BoxText::kSettled) {
      // The answer these methods give when they cannot answer.
      ipc::Reply unsettled;
      unsettled.value.kind = ipc::ValueKind::kString;
      return unsettled;
    }
    // The user is typing: the page does not take the text from under them.
    if ((password_use & ARDO_PASSWORD_CHANGES) != 0 && state == BoxText::kTyping) return {};
  }
  std::vector<ardo_value> arguments;
  arguments.reserve(invoke.arguments.size());
  for (const auto& argument : invoke.arguments) arguments.push_back(ToAbi(argument));
  // Declared outside the block below, because its value is read after the scope has ended.
  programs::ResultValue result(element->bundle->api());
  ardo_status status;
  {
    CallScope scope(this, element);
    status =
        element->plugin.Invoke(methods[invoke.method_index].selector.c_str(), arguments, result);
  }
  // Do not use element from here on. If a destroy came in during the call, it was deferred and may
  // have run when the scope ended, which frees the element. The status and the result do not
  // depend on it.
  ipc::Reply reply;
  reply.status = FromAbi(status);
  if (status == ARDO_OK) reply.value = FromAbi(result.value());
  return reply;
}

// Works as Call does, with the property list: of three properties, the indexes 0 to 2 pass and 3
// is a bad request. Here too the element may be gone once the scope has ended.
ipc::Reply PluginHost::Get(uint64_t connection, const ipc::GetProperty& get) {
  Element* element = Find(connection, get.element_id);
  if (element == nullptr) return StatusReply(ipc::CallStatus::kGone);
  const auto& properties = element->bundle->properties();
  if (get.property_index >= properties.size()) return StatusReply(ipc::CallStatus::kBadRequest);
  programs::ResultValue result(element->bundle->api());
  ardo_status status;
  {
    CallScope scope(this, element);
    status = element->plugin.GetProperty(properties[get.property_index].c_str(), result);
  }
  ipc::Reply reply;
  reply.status = FromAbi(status);
  if (status == ARDO_OK) reply.value = FromAbi(result.value());
  return reply;
}

ipc::Reply PluginHost::Set(uint64_t connection, const ipc::SetProperty& set) {
  Element* element = Find(connection, set.element_id);
  if (element == nullptr) return StatusReply(ipc::CallStatus::kGone);
  const auto& properties = element->bundle->properties();
  if (set.property_index >= properties.size()) return StatusReply(ipc::CallStatus::kBadRequest);
  // Points into set.value, which lasts until the bundle call is over.
  ardo_value value = ToAbi(set.value);
  ardo_status status;
  {
    CallScope scope(this, element);
    status = element->plugin.SetProperty(properties[set.property_index].c_str(), value);
  }
  return StatusReply(FromAbi(status));
}

// An unknown id, a doomed element and an element of another connection all give null, so a web
// process cannot tell from the answer whether an id it does not own exists.
PluginHost::Element* PluginHost::Find(uint64_t connection, uint64_t element_id) {
  auto found = elements_.find(element_id);
  if (found == elements_.end() || found->second->doomed() ||
      found->second->connection != connection) {
    return nullptr;
  }
  return found->second.get();
}

// Works in one pass, or in two when a bundle call is running. The first pass then removes the box,
// silences the object, which makes it doomed, and defers this same function. The second finds the
// entry still in the table, skips the box because the element is doomed, and destroys the object.
void PluginHost::Destroy(uint64_t element_id) {
  auto found = elements_.find(element_id);
  if (found == elements_.end()) return;
  Element* element = found->second.get();
  if (element->has_box && !element->doomed()) ui_->DestroyBox(element_id);
  if (calls_.InCall()) {
    // Never pull an object away under a bundle call that is still running
    // (a prompt's dialog lets other events in); finished afterwards.
    element->plugin.Silence();
    // Captures the id, not the pointer. Several destroys of one element can be waiting, and those
    // after the first then find nothing and return.
    calls_.RunOrDefer([this, element_id] { Destroy(element_id); });
    return;
  }
  // Out of the table first: whatever the bundle's destroy sets off cannot
  // reach this element again.
  std::unique_ptr<Element> owned = std::move(found->second);
  elements_.erase(found);
  // Declared after owned, so it ends first: current_ no longer points to the element when its
  // memory is freed.
  CallScope scope(this, owned.get());
  owned->plugin.Destroy();
}

void PluginHost::DestroyWhere(const std::function<bool(const Element&)>& doomed) {
  // The ids first: a destroy takes its element out of the table.
  std::vector<uint64_t> ids;
  for (const auto& [id, element] : elements_) {
    if (doomed(*element)) ids.push_back(id);
  }
  // An id may have left the table before its turn, if an earlier destroy set off another; Destroy
  // ignores it then.
  for (uint64_t id : ids) Destroy(id);
}

void PluginHost::DropConnection(uint64_t connection) {
  DestroyWhere([&](const Element& element) { return element.connection == connection; });
}

void PluginHost::DropPage(uint64_t page_id) {
  DestroyWhere([&](const Element& element) { return element.page_id == page_id; });
}

// Without an origin all elements of the page go. With one, those bound for the same origin stay:
// if page 7 has elements for origin A, committing A keeps them and committing B destroys them.
void PluginHost::PageCommitted(uint64_t page_id, const std::optional<Origin>& origin) {
  DestroyWhere([&](const Element& element) {
    return element.page_id == page_id && (!origin || element.origin != *origin);
  });
}

// Takes its own copy of the text, because the event may wait in the queue after the caller's
// string is gone; PasswordOverlay wipes its string as soon as the sink returns.
void PluginHost::UserEvent(uint64_t element_id, ardo_user_action action, const std::string& text,
                           uint16_t key_code) {
  // Zeroed past the text: the NUL is there already.
  WipedBuffer<char> copy(0, text.size() + 1);
  if (!copy.Append(text)) {
    ui_->Log("no memory for the user's text; the event is dropped");
    return;
  }
  PendingEvent event{element_id, action, std::move(copy), key_code};
  if (calls_.InCall()) {
    // Added at the back, so that waiting events reach the bundle in the order the user made them.
    pending_events_.push_back(std::move(event));
    return;
  }
  DeliverUserEvent(event);
}

void PluginHost::DeliverUserEvent(const PendingEvent& pending) {
  // Looked up by id at delivery, not when the event was queued: the element may have been
  // destroyed while the event waited, and the event is then dropped.
  auto found = elements_.find(pending.element_id);
  if (found == elements_.end() || found->second->doomed() || !found->second->has_box) return;
  Element* element = found->second.get();
  ardo_user_event event{};
  event.action = pending.action;
  // Valid only during the call below; pending owns the text and outlasts it.
  event.text = pending.text.data();
  event.key_code = pending.key_code;
  CallScope scope(this, element);
  element->plugin.UserEvent(event);
}

void PluginHost::FlushPendingEvents() {
  // Runs with no bundle call in progress, after the deferred destroys.
  while (!pending_events_.empty() && !calls_.InCall()) {
    // Taken off the queue before delivery, because the bundle call can lead to new events or to
    // another run of this loop, which would deliver an event left at the front again.
    PendingEvent event = std::move(pending_events_.front());
    pending_events_.pop_front();
    DeliverUserEvent(event);
  }
}

// Returns -1 when nobody can be asked, and otherwise what PromptSecret returns. The element stays
// valid while the prompt is open, because destroys are deferred during a call.
int PluginHost::AskSecretThunk(void* host_data, const ardo_secret_prompt* prompt, char* buffer,
                               size_t capacity) {
  auto* host = static_cast<PluginHost*>(host_data);
  if (host == nullptr || prompt == nullptr || buffer == nullptr || capacity == 0) return -1;
  const Element* element = host->current_;
  if (element == nullptr) return -1;  // only a page's call may ask the user
  // A copy, because the bundle's prompt is const and a null unlocks has to be replaced.
  ardo_secret_prompt shown = *prompt;
  if (shown.unlocks == nullptr) shown.unlocks = "";
  // Page and origin come from the element, so a bundle cannot name another origin for its prompt.
  return host->ui_->PromptSecret(element->page_id, element->origin.ToString(), shown, buffer,
                                 capacity);
}

// Returns the length without the NUL, or -1 with the buffer untouched.
int PluginHost::CallOriginThunk(void* host_data, char* buffer, size_t capacity) {
  auto* host = static_cast<PluginHost*>(host_data);
  if (host == nullptr || buffer == nullptr || capacity == 0 || host->current_ == nullptr) return -1;
  const std::string origin = host->current_->origin.ToString();
  // Equal is too small as well, because of the NUL: an origin of 19 characters needs a capacity of
  // 20. It is never cut short, since a shortened origin could read as a different one.
  if (origin.size() >= capacity) return -1;
  std::memcpy(buffer, origin.c_str(), origin.size() + 1);
  return static_cast<int>(origin.size());
}

// A missing request or current element gives "unavailable", so the bundle can tell that the user
// was not asked.
int PluginHost::ApproveSignatureThunk(void* host_data, const ardo_signature_request* request) {
  auto* host = static_cast<PluginHost*>(host_data);
  if (host == nullptr || request == nullptr) return ARDO_APPROVAL_UNAVAILABLE;
  const Element* element = host->current_;
  if (element == nullptr) return ARDO_APPROVAL_UNAVAILABLE;  // only a page's call may ask
  // The dialog names the origin this host bound the element for, whatever
  // the request says.
  const std::string origin = element->origin.ToString();
  // A shallow copy in which only the origin is replaced. The string above must live until
  // ApproveSignature returns.
  ardo_signature_request shown = *request;
  shown.origin = origin.c_str();
  return host->ui_->ApproveSignature(element->page_id, shown);
}

}  // namespace ardo::browser
