/*
 * Turns requests and replies into flat byte packets and back. A packet is a one-byte tag followed
 * by the message's fields in a fixed order; Writer appends them and Reader consumes them from the
 * front. The encoders cut what is too long, while the decoders refuse it and return nullopt for
 * the whole packet. Nothing in a packet names its fields, so each encoder branch and its decoder
 * case must keep the same order, types and limits.
 */
#include "programs/ardo-browser/ipc_protocol.h"

#include <cstring>
#include <type_traits>

namespace ardo::browser::ipc {
namespace {

// The first byte of each packet. The values are the wire format, so both ends must agree on them;
// replies have a value of their own, so a request never decodes as a reply.
enum class Tag : uint8_t {
  kBind = 1,
  kUnbind,
  kResetPage,
  kInvoke,
  kGetProperty,
  kSetProperty,
  kGeometry,
  kFocus,
  kReply = 0x80
};

class Writer {
 public:
  // Copies the value's raw bytes in the machine's own byte order, which works because both ends
  // share one machine. The width comes from T, so the matching read must use a type of the same
  // size.
  template <class T>
  void Number(T value) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  void Text(std::string_view text, size_t max_bytes) {
    // Cut first, then measured, so that the length written always matches the bytes that follow
    // it.
    std::string bounded = BoundedText(text, max_bytes);
    Number(static_cast<uint32_t>(bounded.size()));
    out_ += bounded;
  }
  // Writes the kind byte and then only the payload of that kind: kNone takes 1 byte, an integer 5,
  // a string 5 plus its text.
  void Val(const Value& value) {
    Number(static_cast<uint8_t>(value.kind));
    switch (value.kind) {
      case ValueKind::kNone:
        break;
      case ValueKind::kString:
        Text(value.text, kMaxStringBytes);
        break;
      case ValueKind::kInt32:
        Number(value.int32);
        break;
      case ValueKind::kUint32:
        Number(value.uint32);
        break;
    }
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  bool Number(T* value) {
    // Checked before the copy, so a short packet fails here and never reads past its end.
    if (in_.size() < sizeof(T)) return false;
    std::memcpy(value, in_.data(), sizeof(T));
    in_.remove_prefix(sizeof(T));
    return true;
  }
  bool Text(std::string* text, size_t max_bytes) {
    uint32_t size = 0;
    // The length comes from the packet, so it is held against both the field's limit and the bytes
    // left; remove_prefix below is undefined for more than remains.
    if (!Number(&size) || size > max_bytes || size > in_.size()) return false;
    // The encoder never sends a NUL inside a text: a packet with one is not
    // ours, and an address read one way here and another way as C text
    // later must not get through.
    if (in_.substr(0, size).find('\0') != std::string_view::npos) return false;
    text->assign(in_.data(), size);
    in_.remove_prefix(size);
    return true;
  }
  bool Val(Value* value) {
    uint8_t kind = 0;
    if (!Number(&kind)) return false;
    switch (static_cast<ValueKind>(kind)) {
      case ValueKind::kNone:
        value->kind = ValueKind::kNone;
        return true;
      case ValueKind::kString:
        value->kind = ValueKind::kString;
        return Text(&value->text, kMaxStringBytes);
      case ValueKind::kInt32:
        value->kind = ValueKind::kInt32;
        return Number(&value->int32);
      case ValueKind::kUint32:
        value->kind = ValueKind::kUint32;
        return Number(&value->uint32);
    }
    // A kind byte above 3 matches no case and ends here.
    return false;
  }
  // Callers resize a vector to this count, so the limit must hold before they do: a packet cannot
  // ask for more than max entries.
  bool Count(uint32_t* count, size_t max) { return Number(count) && *count <= max; }
  bool Done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

std::string BoundedText(std::string_view text, size_t max_bytes) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > max_bytes) {
    // text[cut] is the first byte dropped. For the bytes 61 C3 A9 and a limit of 2, text[2] is the
    // continuation byte A9, so cut drops to 1, where C3 starts a character, and only 61 is kept.
    size_t cut = max_bytes;
    // Step back over UTF-8 continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  return std::string(text);
}

// Has to match which requests are sent with Call. Replies carry no number tying them to a request,
// so an unexpected one would be taken for the answer to the next call, and a missing one would
// leave the caller blocked.
bool ExpectsReply(const Request& request) {
  return std::holds_alternative<Bind>(request) || std::holds_alternative<Invoke>(request) ||
         std::holds_alternative<GetProperty>(request) ||
         std::holds_alternative<SetProperty>(request);
}

std::string EncodeRequest(const Request& request) {
  Writer out;
  if (const auto* bind = std::get_if<Bind>(&request)) {
    out.Number(Tag::kBind);
    out.Number(bind->page_id);
    // Checked here because Text would silently shorten an address that is too long or holds a NUL.
    bool uri_fits =
        bind->frame_uri.size() <= kMaxUriBytes && bind->frame_uri.find('\0') == std::string::npos;
    out.Text(uri_fits ? std::string_view(bind->frame_uri) : std::string_view(), kMaxUriBytes);
    out.Text(bind->mime_type, kMaxAttributeBytes);
    // 64 full-size attributes would not fit in one packet: keep those that do.
    size_t budget = kMaxMessageBytes - (1 + 8 + 4 + kMaxUriBytes + 4 + kMaxAttributeBytes + 4);
    std::vector<Attribute> kept;
    for (size_t i = 0; i < bind->attributes.size() && kept.size() < kMaxAttributes; ++i) {
      Attribute attribute{BoundedText(bind->attributes[i].name, kMaxAttributeBytes),
                          BoundedText(bind->attributes[i].value, kMaxAttributeBytes)};
      // The 8 is the two length prefixes. The budget starts at 196608 - 36885 = 159723 bytes and a
      // full-size attribute takes 8 + 4096 + 4096 = 8200, so 19 of those fit.
      size_t size = 8 + attribute.name.size() + attribute.value.size();
      // Tested before the subtraction, which would wrap around in an unsigned size. Stopping, not
      // skipping, keeps the attributes an unbroken run from the first.
      if (size > budget) break;
      budget -= size;
      kept.push_back(std::move(attribute));
    }
    out.Number(static_cast<uint32_t>(kept.size()));
    for (const auto& attribute : kept) {
      out.Text(attribute.name, kMaxAttributeBytes);
      out.Text(attribute.value, kMaxAttributeBytes);
    }
  } else if (const auto* unbind = std::get_if<Unbind>(&request)) {
    out.Number(Tag::kUnbind);
    out.Number(unbind->element_id);
  } else if (const auto* reset = std::get_if<ResetPage>(&request)) {
    out.Number(Tag::kResetPage);
    out.Number(reset->page_id);
  } else if (const auto* invoke = std::get_if<Invoke>(&request)) {
    out.Number(Tag::kInvoke);
    out.Number(invoke->element_id);
    out.Number(invoke->method_index);
    // Needs no byte budget: eight full strings of 16389 bytes and 17 bytes of header make 131129,
    // below kMaxMessageBytes.
    size_t count = std::min(invoke->arguments.size(), kMaxArguments);
    out.Number(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) out.Val(invoke->arguments[i]);
  } else if (const auto* get = std::get_if<GetProperty>(&request)) {
    out.Number(Tag::kGetProperty);
    out.Number(get->element_id);
    out.Number(get->property_index);
  } else if (const auto* set = std::get_if<SetProperty>(&request)) {
    out.Number(Tag::kSetProperty);
    out.Number(set->element_id);
    out.Number(set->property_index);
    out.Val(set->value);
  } else if (const auto* geometry = std::get_if<Geometry>(&request)) {
    out.Number(Tag::kGeometry);
    out.Number(geometry->element_id);
    out.Number(static_cast<uint8_t>(geometry->visible ? 1 : 0));
    out.Number(geometry->x);
    out.Number(geometry->y);
    out.Number(geometry->width);
    out.Number(geometry->height);
  } else if (const auto* focus = std::get_if<Focus>(&request)) {
    out.Number(Tag::kFocus);
    out.Number(focus->element_id);
  }
  return out.Take();
}

std::optional<Request> DecodeRequest(std::string_view packet) {
  if (packet.size() > kMaxMessageBytes) return std::nullopt;
  Reader in(packet);
  // Tag has a fixed underlying type, so it can hold whatever byte arrives; unknown ones, and
  // kReply, reach the default case.
  Tag tag{};
  if (!in.Number(&tag)) return std::nullopt;
  std::optional<Request> request;
  switch (tag) {
    case Tag::kBind: {
      Bind bind;
      uint32_t count = 0;
      if (!in.Number(&bind.page_id) || !in.Text(&bind.frame_uri, kMaxUriBytes) ||
          !in.Text(&bind.mime_type, kMaxAttributeBytes) || !in.Count(&count, kMaxAttributes)) {
        return std::nullopt;
      }
      bind.attributes.resize(count);
      for (auto& attribute : bind.attributes) {
        if (!in.Text(&attribute.name, kMaxAttributeBytes) ||
            !in.Text(&attribute.value, kMaxAttributeBytes)) {
          return std::nullopt;
        }
      }
      request = std::move(bind);
      break;
    }
    case Tag::kUnbind: {
      Unbind unbind;
      if (!in.Number(&unbind.element_id)) return std::nullopt;
      request = unbind;
      break;
    }
    case Tag::kResetPage: {
      ResetPage reset;
      if (!in.Number(&reset.page_id)) return std::nullopt;
      request = reset;
      break;
    }
    case Tag::kInvoke: {
      Invoke invoke;
      uint32_t count = 0;
      if (!in.Number(&invoke.element_id) || !in.Number(&invoke.method_index) ||
          !in.Count(&count, kMaxArguments)) {
        return std::nullopt;
      }
      invoke.arguments.resize(count);
      for (auto& argument : invoke.arguments) {
        if (!in.Val(&argument)) return std::nullopt;
      }
      request = std::move(invoke);
      break;
    }
    case Tag::kGetProperty: {
      GetProperty get;
      if (!in.Number(&get.element_id) || !in.Number(&get.property_index)) return std::nullopt;
      request = get;
      break;
    }
    case Tag::kSetProperty: {
      SetProperty set;
      if (!in.Number(&set.element_id) || !in.Number(&set.property_index) || !in.Val(&set.value)) {
        return std::nullopt;
      }
      request = std::move(set);
      break;
    }
    case Tag::kGeometry: {
      Geometry geometry;
      uint8_t visible = 0;
      // Read as a byte and compared, since copying anything but 0 or 1 into a bool is undefined.
      // The || order ensures that visible is tested only after it was read.
      if (!in.Number(&geometry.element_id) || !in.Number(&visible) || visible > 1 ||
          !in.Number(&geometry.x) || !in.Number(&geometry.y) || !in.Number(&geometry.width) ||
          !in.Number(&geometry.height)) {
        return std::nullopt;
      }
      geometry.visible = visible == 1;
      request = geometry;
      break;
    }
    case Tag::kFocus: {
      Focus focus;
      if (!in.Number(&focus.element_id)) return std::nullopt;
      request = focus;
      break;
    }
    default:
      return std::nullopt;
  }
  // Leftover bytes mean the sender used another layout, so the fields already read are not to be
  // relied on either.
  if (!in.Done()) return std::nullopt;
  return request;
}

std::string EncodeReply(const Reply& reply) {
  Writer out;
  out.Number(Tag::kReply);
  out.Number(static_cast<uint32_t>(reply.status));
  out.Val(reply.value);
  out.Number(reply.element_id);
  out.Text(reply.plugin_name, kMaxAttributeBytes);
  out.Number(static_cast<uint8_t>(reply.has_box ? 1 : 0));
  // Methods go before properties, as DecodeReply reads them. The order within each list matters
  // too, because later requests name a member only by its index.
  for (const auto* names : {&reply.methods, &reply.properties}) {
    size_t count = std::min(names->size(), kMaxNames);
    out.Number(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) out.Text((*names)[i], kMaxAttributeBytes);
  }
  return out.Take();
}

std::optional<Reply> DecodeReply(std::string_view packet) {
  if (packet.size() > kMaxMessageBytes) return std::nullopt;
  Reader in(packet);
  Tag tag{};
  Reply reply;
  uint32_t status = 0;
  uint8_t has_box = 0;
  // The chain stops at the first failure, so tag and has_box are compared only once they have been
  // read.
  if (!in.Number(&tag) || tag != Tag::kReply || !in.Number(&status) || !in.Val(&reply.value) ||
      !in.Number(&reply.element_id) || !in.Text(&reply.plugin_name, kMaxAttributeBytes) ||
      !in.Number(&has_box) || has_box > 1) {
    return std::nullopt;
  }
  reply.has_box = has_box == 1;
  reply.status = static_cast<CallStatus>(status);
  for (auto* names : {&reply.methods, &reply.properties}) {
    uint32_t count = 0;
    if (!in.Count(&count, kMaxNames)) return std::nullopt;
    names->resize(count);
    for (auto& name : *names) {
      if (!in.Text(&name, kMaxAttributeBytes)) return std::nullopt;
    }
  }
  // As for requests, a reply must be used up exactly; otherwise IpcClient::Call gets nullopt and
  // closes the connection.
  if (!in.Done()) return std::nullopt;
  return reply;
}

}  // namespace ardo::browser::ipc
