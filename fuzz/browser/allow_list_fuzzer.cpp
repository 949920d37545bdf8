// Allow-list file text, as ardo-browser reads the system's and the user's
// files: every origin it accepts is allowed afterwards, and its printed form
// parses back to the same origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "programs/ardo-browser/allow_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardo::browser;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AllowList list;
  std::vector<std::string> problems;
  list.AddText(text, "fuzz", &problems);
  for (const Origin& origin : list.origins()) {
    if (!list.Allows(origin)) std::abort();
    auto again = ParseOrigin(origin.ToString());
    if (!again || !(*again == origin)) std::abort();
  }
  (void)ParseOrigin(text);
  return 0;
}
