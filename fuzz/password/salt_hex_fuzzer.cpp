// SetSalt on arbitrary page text, as an element receives it: the salt is the
// bytes of the leading hex pairs (at most 56), or stays as it was when not
// one pair decodes. Checked against a plain reading of the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "password/control/ardo_password.h"

namespace {

ardo::password::ArdoPassword& Element() {
  static const auto element = [] {
    ardo::host::PluginArguments arguments;
    auto made = ardo::password::ArdoPassword::plugInViewWithArguments(arguments);
    made->webPlugInInitialize();
    return made;
  }();
  return *element;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at a NUL as in C
  auto& element = Element();
  const std::vector<unsigned char> before(element.saltData(),
                                          element.saltData() + element.saltLength());
  element.SetSalt(text.c_str());

  // The page's text is cut at 167 characters, then read pair by pair.
  const std::string seen = std::string(text.c_str()).substr(0, 167);
  std::vector<unsigned char> expected;
  for (std::size_t i = 0; i + 1 < seen.size() && expected.size() < 56; i += 2) {
    const int high = HexValue(seen[i]);
    const int low = HexValue(seen[i + 1]);
    if (high < 0 || low < 0) break;
    expected.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  if (expected.empty()) expected = before;
  const std::vector<unsigned char> after(element.saltData(),
                                         element.saltData() + element.saltLength());
  if (after != expected) std::abort();
  return 0;
}
