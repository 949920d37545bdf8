// makeAttribute on arbitrary unstructured names and challenge passwords (the
// input split at its first NUL byte), into an output sized to the most it may
// write: a text over 31 bytes is refused with nothing written, otherwise the
// length is U + P + 36 and the DER lengths add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "certificate/request/request_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string name = input.substr(0, split);
  const std::string challenge = split == std::string::npos ? "" : input.substr(split + 1);

  std::vector<unsigned char> output(98, 0xEE);
  int length = -7;
  const int result = makeAttribute(output.data(), &length, name.c_str(), challenge.c_str());
  const std::size_t u = std::strlen(name.c_str());
  const std::size_t p = std::strlen(challenge.c_str());
  if (u > 31 || p > 31) {
    if (result != -1 || length != -7) std::abort();
    for (unsigned char byte : output) {
      if (byte != 0xEE) std::abort();
    }
    return 0;
  }
  if (result != 0 || length != static_cast<int>(u + p + 36)) std::abort();
  if (output[0] != 0xA0 || output[1] != length - 2) std::abort();
  return 0;
}
