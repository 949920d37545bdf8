/*
 * Keeps one copy of the host's service table and sends prompts for a secret through it. Until
 * setHostServices has run, the stored size is zero and promptSecret returns nullopt.
 */
#include "host/host_services.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ardo::host {
namespace {

ardo_host_services g_services{};

}  // namespace

void setHostServices(const ardo_host_services* services) {
  // Cleared first, so fields that a shorter structure lacks stay null.
  g_services = ardo_host_services{};
  if (services == nullptr) return;
  // A host built against an older, shorter structure gives fewer fields.
  size_t size = std::min<size_t>(services->struct_size, sizeof g_services);
  std::memcpy(&g_services, services, size);
  g_services.struct_size = static_cast<uint32_t>(size);
}

std::optional<size_t> promptSecret(ardo_secret_purpose purpose, const char* key_store_path,
                                   char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return std::nullopt;
  buffer[0] = '\0';
  // The size check shows that the host's structure reaches as far as this field.
  if (g_services.struct_size < offsetof(ardo_host_services, prompt_secret) + sizeof(void*) ||
      g_services.prompt_secret == nullptr) {
    return std::nullopt;
  }
  int count =
      g_services.prompt_secret(g_services.host_data, purpose,
                               key_store_path == nullptr ? "" : key_store_path, buffer, capacity);
  // The NUL needs a byte too: a capacity of 8 accepts counts from 0 to 7.
  if (count < 0 || static_cast<size_t>(count) >= capacity) {
    buffer[0] = '\0';
    return std::nullopt;
  }
  buffer[count] = '\0';
  return static_cast<size_t>(count);
}

}  // namespace ardo::host
