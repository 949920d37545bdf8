// makeSubject on ten arbitrary byte strings (split at NUL bytes) into an
// output of arbitrary capacity, allocated to exactly that size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "certificate/request/subject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The mask drops the top five bits: bytes 0F FF give 0xFFF, then 2047.
  const int capacity = (data[0] << 8 | data[1]) & 0x7FF;  // 0 to 2047 bytes
  std::array<std::string, 10> values;
  std::size_t index = 0;
  // Each NUL moves to the next value, so 'A', 0, 0, 'B' gives "A", "" and "B". Input after the
  // tenth NUL is ignored.
  for (std::size_t i = 2; i < size && index < values.size(); ++i) {
    if (data[i] == 0) {
      ++index;
    } else {
      values[index].push_back(static_cast<char>(data[i]));
    }
  }

  std::vector<unsigned char> output(static_cast<std::size_t>(capacity));
  int length = capacity;
  const int result =
      makeSubject(values[0].c_str(), values[1].c_str(), values[2].c_str(), values[3].c_str(),
                  values[4].c_str(), values[5].c_str(), values[6].c_str(), values[7].c_str(),
                  values[8].c_str(), values[9].c_str(), output.data(), &length);
  // The length tests come first, so output[0] is not read when the buffer is empty.
  if (result == 0 && (length < 118 || length > capacity || output[0] != 0x30)) std::abort();
  // length goes in as the capacity, and a failed call must leave it unchanged.
  if (result != 0 && length != capacity) std::abort();

  for (const std::string& value : values) {
    std::array<std::uint16_t, 200> units{};
    int unit_bytes = -1;
    // The size is passed in bytes, 400 for 200 units. Each input character may yield at most two
    // bytes.
    if (convertASCIIToUnicode(value.c_str(), units.data(), sizeof(units), &unit_bytes) == 0 &&
        (unit_bytes < 0 || unit_bytes > static_cast<int>(value.size()) * 2)) {
      std::abort();
    }
  }
  return 0;
}
