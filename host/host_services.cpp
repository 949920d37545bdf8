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
  g_services.struct_size = static_cast<uint32_t>(size);
}

std::optional<size_t> promptSecret(ardo_secret_purpose purpose, const char* key_store_path,
                                   char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return std::nullopt;
  buffer[0] = '\0';
  if (g_services.prompt_secret == nullptr) return std::nullopt;
  int count =
      g_services.prompt_secret(g_services.host_data, purpose,
                               key_store_path == nullptr ? "" : key_store_path, buffer, capacity);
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
