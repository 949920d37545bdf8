// GetSubjectItem on arbitrary subject text and every key GetCSR asks for, into
// outputs sized exactly to their capacity: at most 31 characters, never a
// byte written past the capacity, "XX" for a missing value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/service/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int capacity = data[0] % 40 + 1;
  const std::string subject(reinterpret_cast<const char*>(data + 1), size - 1);
  static constexpr std::array<const char*, 11> kKeys{"C", "ST", "L", "O", "OU", "CN",
                                                     "E", "SN", "G", "T", "XX"};
  for (const char* key : kKeys) {
    std::vector<char> output(static_cast<std::size_t>(capacity));
    ardo::certificate::Certificate::GetSubjectItem(subject.c_str(), key, output.data(), capacity);
    const std::size_t length = strnlen(output.data(), output.size());
    if (length > 31) std::abort();
    if (length == 0 && capacity >= 2) std::abort();  // at least the X of "XX" fits
  }
  return 0;
}
