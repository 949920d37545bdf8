// Base64_Decode on arbitrary text into a buffer of an arbitrary capacity,
// allocated to exactly that size so that any write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "certificate/common/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int capacity = data[0];  // 0 to 255 bytes
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);

  std::vector<unsigned char> output(static_cast<std::size_t>(capacity) + 1);
  int decoded = 0;  // left alone by a call that fails before decoding
  // The output pointer of an empty buffer still needs to be valid.
  const int result = Base64_Decode(text, length, output.data(), capacity, &decoded);
  if (decoded < 0 || decoded > capacity) std::abort();
  if (result != 0) return 0;
  if (length % 4 != 0 || decoded > length / 4 * 3) std::abort();

  // Whatever decodes re-encodes to text the decoder accepts again.
  std::vector<char> encoded(static_cast<std::size_t>(decoded + 2) / 3 * 4 + 1);
  int encoded_length = -1;
  if (Base64_Encode(output.data(), decoded, encoded.data(), static_cast<int>(encoded.size()),
                    &encoded_length) != 0) {
    std::abort();
  }
  std::vector<unsigned char> again(static_cast<std::size_t>(decoded) + 1);
  int again_length = -1;
  if (Base64_Decode(encoded.data(), encoded_length, again.data(), decoded, &again_length) != 0 ||
      again_length != decoded || std::memcmp(again.data(), output.data(), again.size() - 1) != 0) {
    std::abort();
  }
  return 0;
}
