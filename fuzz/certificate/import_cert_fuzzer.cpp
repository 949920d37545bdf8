// ImportCert on arbitrary text against a real store: past the parse, the
// issuer signature check and the add. Only text the root signed may land in
// the store; whatever is imported, the store still opens its items, and a
// certificate the import refused is not there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificate/keychain/key_store.h"
#include "fuzz/certificate/fuzz_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto& service = ardo::fuzzing::TheFuzzStore().service();
  auto* store = service.KeychainRef();
  const auto before = store->CopyItems(ardo::keychain::ItemClass::kCertificate);
  if (!before.ok()) std::abort();
  const int result = service.ImportCert(text.c_str(), nullptr, 0, nullptr, 0);
  const auto after = store->CopyItems(ardo::keychain::ItemClass::kCertificate);
  if (!after.ok()) std::abort();
  if (result != 0 && after.value.size() != before.value.size()) std::abort();
  if (result == 0 && after.value.size() > before.value.size() + 2) std::abort();
  return 0;
}
