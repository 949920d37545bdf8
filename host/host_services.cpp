#include "host/host_services.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace ardo::host {
namespace {

ardo_host_services g_services{};

// A structure that ends inside a function's field does not offer it.
template <typename Function>
void DropUnlessWhole(Function& function, size_t offset, size_t size) {
  if (size < offset + sizeof function) function = nullptr;
}

}  // namespace

void setHostServices(const ardo_host_services* services) {
  g_services = ardo_host_services{};
  if (services == nullptr) return;
  // A host built against an older, shorter structure gives fewer fields: the
  // functions past its end stay NULL, which is "not offered".
  size_t size = std::min<size_t>(services->struct_size, sizeof g_services);
  std::memcpy(&g_services, services, size);
  DropUnlessWhole(g_services.prompt_secret, offsetof(ardo_host_services, prompt_secret), size);
  DropUnlessWhole(g_services.call_origin, offsetof(ardo_host_services, call_origin), size);
  DropUnlessWhole(g_services.approve_signature, offsetof(ardo_host_services, approve_signature),
                  size);
  DropUnlessWhole(g_services.ask_secret, offsetof(ardo_host_services, ask_secret), size);
  g_services.struct_size = static_cast<uint32_t>(size);
}

std::optional<size_t> askSecret(const ardo_secret_prompt& prompt, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return std::nullopt;
  buffer[0] = '\0';
  ardo_secret_prompt shown = prompt;
  shown.struct_size = sizeof shown;
  if (shown.unlocks == nullptr) shown.unlocks = "";
  int count = -1;
  if (g_services.ask_secret != nullptr) {
    count = g_services.ask_secret(g_services.host_data, &shown, buffer, capacity);
  } else if (g_services.prompt_secret != nullptr) {
    count = g_services.prompt_secret(g_services.host_data, shown.purpose, shown.unlocks, buffer,
                                     capacity);
  } else {
    return std::nullopt;
  }
  if (count < 0 || static_cast<size_t>(count) >= capacity) {
    buffer[0] = '\0';
    return std::nullopt;
  }
  buffer[count] = '\0';
  return static_cast<size_t>(count);
}

std::optional<std::string> callOrigin() {
  if (g_services.call_origin == nullptr) return std::nullopt;
  std::array<char, 512> buffer{};
  int count = g_services.call_origin(g_services.host_data, buffer.data(), buffer.size());
  if (count < 0 || static_cast<size_t>(count) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(count));
}

ardo_approval approveSignature(const ardo_signature_request& request) {
  if (g_services.approve_signature == nullptr) return ARDO_APPROVAL_UNAVAILABLE;
  switch (g_services.approve_signature(g_services.host_data, &request)) {
    case ARDO_APPROVAL_DECLINED:
      return ARDO_APPROVAL_DECLINED;
    case ARDO_APPROVAL_GRANTED:
      return ARDO_APPROVAL_GRANTED;
    default:
      return ARDO_APPROVAL_UNAVAILABLE;
  }
}

}  // namespace ardo::host
