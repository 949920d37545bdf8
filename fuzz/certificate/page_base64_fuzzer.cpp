// The page-level Base64 wrappers of ArdoCertificate (Base64Encode and
// Base64Decode on any text) and CertSign's decode of the page's message on a
// real store, with the serial number text taken from the input too. Encoding
// then decoding gives the text back (up to its first zero byte, while the
// encoding fits the wrappers' 4095 characters); CertSign on a store without
// certificates never succeeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificate/control/ardo_certificate.h"
#include "fuzz/certificate/fuzz_store.h"

namespace {

ardo::certificate::ArdoCertificate& Element() {
  static const auto element = [] {
    ardo::host::PluginArguments arguments;
    return ardo::certificate::ArdoCertificate::plugInViewWithArguments(arguments);
  }();
  return *element;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.c_str();  // page strings end at a NUL
  auto& element = Element();

  const std::string encoded = element.Base64Encode(text.c_str());
  const std::size_t taken = std::min<std::size_t>(text.size(), 4095);
  if (encoded.size() != (taken + 2) / 3 * 4) std::abort();
  // The wrappers take at most 4095 characters of page text: a longer
  // encoding is cut and no longer decodes.
  if (encoded.size() <= 4095 && element.Base64Decode(encoded.c_str()) != text) std::abort();
  (void)element.Base64Decode(text.c_str());

  // The serial number text after the first NUL, if any.
  const std::size_t split = input.find('\0');
  const std::string serial = split == std::string::npos ? "1" : input.substr(split + 1).c_str();
  char out[ardo::certificate::Certificate::kSignatureTextSize] = {};
  const int result = ardo::fuzzing::TheFuzzStore().service().CertSign(serial.c_str(), text.c_str(),
                                                                      out, sizeof out);
  if (result == 0 || out[0] != '\0') std::abort();  // nothing is installed to sign with
  return 0;
}
