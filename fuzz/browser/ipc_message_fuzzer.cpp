// The UI process's decoder of web-process packets (requests) and the web
// process's decoder of replies, on arbitrary bytes: no crash, and whatever
// decodes re-encodes within the message limit to a packet that decodes, and
// stays the same from the second round on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "programs/ardo-browser/ipc_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ardo::browser::ipc;
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  if (auto request = DecodeRequest(packet)) {
    const std::string again = EncodeRequest(*request);
    if (again.size() > kMaxMessageBytes) std::abort();
    auto decoded = DecodeRequest(again);
    if (!decoded) std::abort();
    auto stable = DecodeRequest(EncodeRequest(*decoded));
    if (!stable || !(*stable == *decoded)) std::abort();
  }
  if (auto reply = DecodeReply(packet)) {
    const std::string again = EncodeReply(*reply);
    if (again.size() > kMaxMessageBytes) std::abort();
    auto decoded = DecodeReply(again);
    if (!decoded) std::abort();
    auto stable = DecodeReply(EncodeReply(*decoded));
    if (!stable || !(*stable == *decoded)) std::abort();
  }
  return 0;
}
