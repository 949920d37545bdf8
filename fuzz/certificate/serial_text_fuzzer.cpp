// Serial number text as IsCertExist, DelCert and CertSign read it: the
// leading digits, which name a certificate only when they fit 64 bits.
// Checked against an exact reading, and printed back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certificate/common/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint64_t value = 0;
  StringToInt64(text.c_str(), &value);
  const bool fits = LeadingDigitsFitIn64Bits(text.c_str());

  // The exact number of the leading digits, in 128 bits while it can be.
  unsigned __int128 exact = 0;
  bool beyond = false;
  for (const char* c = text.c_str(); *c >= '0' && *c <= '9'; ++c) {
    exact = exact * 10 + static_cast<unsigned>(*c - '0');
    if (exact > UINT64_MAX) beyond = true;
    if (beyond) exact = UINT64_MAX + static_cast<unsigned __int128>(1);  // stay bounded
  }
  if (fits == beyond) std::abort();
  if (fits && value != static_cast<std::uint64_t>(exact)) std::abort();

  char printed[21];
  std::memset(printed, '#', sizeof printed);
  Int64ToString(&value, printed);
  if (std::memchr(printed, '\0', sizeof printed) == nullptr) std::abort();
  std::uint64_t again = 1;
  StringToInt64(printed, &again);
  if (again != value) std::abort();
  return 0;
}
