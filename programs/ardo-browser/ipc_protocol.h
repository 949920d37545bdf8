// The messages between a web process (the extension) and the UI process (the
// plug-in host). One message is one SOCK_SEQPACKET packet. The web process
// sends requests; the four that page script waits for (Bind, Invoke,
// GetProperty, SetProperty) are answered with one Reply, the others are not
// answered. Every field is bounded; a packet that does not decode is a
// protocol error and ends the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ardo::browser::ipc {

inline constexpr size_t kMaxStringBytes = 16 * 1024;  // longer page strings are cut
inline constexpr size_t kMaxArguments = 8;            // more is an argument-count error
inline constexpr size_t kMaxAttributes = 64;
inline constexpr size_t kMaxAttributeBytes = 4096;
// A document address is never cut (a cut one could name another origin): a
// longer one travels as "", which has no origin.
inline constexpr size_t kMaxUriBytes = 32 * 1024;
inline constexpr size_t kMaxNames = 64;  // methods or properties of one plug-in
inline constexpr size_t kMaxMessageBytes = 192 * 1024;

// The other way, from the UI process to a page, as WebKit user messages:
// the keyboard left a box by Tab or Shift+Tab (parameters "(tb)": element,
// backward), or left it otherwise ("(t)": element).
inline constexpr char kFocusNextMessage[] = "ardo.focus-next";
inline constexpr char kBlurMessage[] = "ardo.blur";

enum class ValueKind : uint8_t { kNone = 0, kString = 1, kInt32 = 2, kUint32 = 3 };

struct Value {
  ValueKind kind = ValueKind::kNone;
  int32_t int32 = 0;
  uint32_t uint32 = 0;
  std::string text;
  friend bool operator==(const Value&, const Value&) = default;
};

// What page script gets back. The first ten mirror ardo_status; the others
// are the host's own answers.
enum class CallStatus : uint32_t {
  kOk = 0,
  kUnknownSelector = 1,
  kExcluded = 2,
  kArgumentCount = 3,
  kArgumentType = 4,
  kUnknownKey = 5,
  kReadOnly = 6,
  kNoPasswordField = 7,
  kBadRequest = 8,
  kInternal = 9,
  kGone = 100,     // the element has no plug-in object (removed, page left)
  kRefused = 101,  // the page's origin may not load plug-ins
  kNoPlugin = 102  // no bundle for the element's type
};

struct Attribute {
  std::string name;
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Bind {
  uint64_t page_id = 0;
  std::string frame_uri;  // the document's address; its origin is checked
  std::string mime_type;
  std::vector<Attribute> attributes;
  friend bool operator==(const Bind&, const Bind&) = default;
};
struct Unbind {
  uint64_t element_id = 0;
  friend bool operator==(const Unbind&, const Unbind&) = default;
};
// The page's main frame has a new document (or the page is gone): every
// element this connection made for the page is destroyed.
struct ResetPage {
  uint64_t page_id = 0;
  friend bool operator==(const ResetPage&, const ResetPage&) = default;
};
struct Invoke {
  uint64_t element_id = 0;
  uint32_t method_index = 0;  // into BindReply::methods
  std::vector<Value> arguments;
  friend bool operator==(const Invoke&, const Invoke&) = default;
};
struct GetProperty {
  uint64_t element_id = 0;
  uint32_t property_index = 0;  // into BindReply::properties
  friend bool operator==(const GetProperty&, const GetProperty&) = default;
};
struct SetProperty {
  uint64_t element_id = 0;
  uint32_t property_index = 0;
  Value value;
  friend bool operator==(const SetProperty&, const SetProperty&) = default;
};
// The element's rectangle in the view, in CSS pixels of the viewport.
struct Geometry {
  uint64_t element_id = 0;
  bool visible = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
// The element received the page's focus (Tab, click on its border, focus()).
struct Focus {
  uint64_t element_id = 0;
  friend bool operator==(const Focus&, const Focus&) = default;
};

using Request =
    std::variant<Bind, Unbind, ResetPage, Invoke, GetProperty, SetProperty, Geometry, Focus>;

bool ExpectsReply(const Request& request);

// The answer to Bind (status, element id and exposure) or to a call (status
// and value).
struct Reply {
  CallStatus status = CallStatus::kOk;
  Value value;
  uint64_t element_id = 0;
  std::string plugin_name;
  bool has_box = false;                 // a password element: its box follows it
  std::vector<std::string> methods;     // script names, in index order
  std::vector<std::string> properties;  // keys, in index order
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Encoding never fails: strings and lists beyond their bounds are cut, so
// that what is sent always decodes and fits in kMaxMessageBytes (a Bind keeps
// the element's first attributes that fit).
std::string EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(std::string_view packet);
std::string EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(std::string_view packet);

// Cuts at the first NUL (a page string ends there, as a C string would) and
// at kMaxStringBytes, on a UTF-8 character boundary.
std::string BoundedText(std::string_view text, size_t max_bytes = kMaxStringBytes);

}  // namespace ardo::browser::ipc
