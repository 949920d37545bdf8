/*
 * Encodes messages with the real encoder, decodes them again and compares, then damages encoded
 * packets at chosen bytes and expects the decoder to return no value. The damaging tests index
 * from the packet's end, so they depend on the order in which fields are written. The last two
 * tests feed in oversized input and check that the encoder shortens it, or blanks an address, and
 * still yields a packet that decodes.
 */
#include "programs/ardo-browser/ipc_protocol.h"

#include <gtest/gtest.h>

namespace ardo::browser::ipc {
namespace {

Value Text(std::string text) {
  Value value;
  value.kind = ValueKind::kString;
  value.text = std::move(text);
  return value;
}

TEST(IpcProtocol, EveryRequestRoundTrips) {
  Value number;
  number.kind = ValueKind::kInt32;
  number.int32 = -7;
  Value large;
  large.kind = ValueKind::kUint32;
  // Above the int32 maximum of 2147483647, so a trip through a signed field would not compare
  // equal.
  large.uint32 = 4000000000u;
  std::vector<Request> requests = {
      Bind{42,
           "http://127.0.0.1:8000/",
           "application/x-ardo-password",
           {{"width", "200"}, {"id", "box"}}},
      Unbind{7},
      ResetPage{42},
      Invoke{7, 3, {Text("A1B2"), number, large, Value{}}},
      GetProperty{7, 1},
      SetProperty{7, 2, Text("onEnter")},
      Geometry{7, true, -5, 120, 200, 24},
      Focus{7},
  };
  for (const auto& request : requests) {
    auto decoded = DecodeRequest(EncodeRequest(request));
    ASSERT_TRUE(decoded.has_value()) << request.index();
    EXPECT_EQ(*decoded, request);
  }
  EXPECT_TRUE(ExpectsReply(Invoke{}));
  EXPECT_FALSE(ExpectsReply(Geometry{}));
}

TEST(IpcProtocol, ReplyRoundTrips) {
  Reply reply;
  reply.status = CallStatus::kArgumentCount;
  reply.value = Text("AB");
  reply.element_id = 9;
  reply.plugin_name = "ArdoPassword";
  reply.has_box = true;
  reply.methods = {"SetSalt", "GetInputInfo"};
  reply.properties = {"Version"};
  auto decoded = DecodeReply(EncodeReply(reply));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, reply);
}

TEST(IpcProtocol, TruncatedOrPaddedPacketsAreRefused) {
  std::string packet = EncodeRequest(Invoke{7, 3, {Text("A1B2")}});
  // Tries each proper prefix, from the empty packet to one byte short, so a decoder that fills
  // missing fields with defaults fails here.
  for (size_t size = 0; size < packet.size(); ++size) {
    EXPECT_FALSE(DecodeRequest(packet.substr(0, size)).has_value()) << size;
  }
  EXPECT_FALSE(DecodeRequest(packet + "x").has_value());
  EXPECT_FALSE(DecodeRequest(std::string(1, '\x7f')).has_value());
  std::string reply = EncodeReply(Reply{});
  EXPECT_FALSE(DecodeReply(reply.substr(0, reply.size() - 1)).has_value());
  // A complete reply must not pass for a request either, so the two directions cannot be mixed up.
  EXPECT_FALSE(DecodeRequest(reply).has_value());
}

TEST(IpcProtocol, CountsAndLengthsAboveTheBoundsAreRefused) {
  // An argument count the encoder never writes.
  std::string packet = EncodeRequest(Invoke{7, 3, {}});
  // With no arguments the count ends the packet, so this index falls in it. A field added after
  // the arguments would move the count and leave this test damaging something else.
  packet[packet.size() - 4] = static_cast<char>(kMaxArguments + 1);
  EXPECT_FALSE(DecodeRequest(packet).has_value());
  // A string length beyond the packet.
  std::string unbounded = EncodeRequest(SetProperty{1, 0, Text("abc")});
  // The three bytes of "abc" come last, so the fourth from the end belongs to the length in front
  // of them.
  unbounded[unbounded.size() - 4] = '\x7f';
  EXPECT_FALSE(DecodeRequest(unbounded).has_value());
  // A NUL inside a text, which the encoder never writes: in a page string and
  // in a bound document's address.
  std::string with_nul = EncodeRequest(SetProperty{1, 0, Text("abc")});
  // Replaces the 'b', turning the text into "a\0c" while its length stays three, so the NUL is the
  // sole reason to refuse.
  with_nul[with_nul.size() - 2] = '\0';
  EXPECT_FALSE(DecodeRequest(with_nul).has_value());
  Bind bind;
  bind.frame_uri = "https://pay.example/x";
  bind.mime_type = "application/x-ardo-password";
  std::string address = EncodeRequest(bind);
  const size_t at = address.find("https://pay.example") + std::string("https://pay.example").size();
  address[at] = '\0';
  EXPECT_FALSE(DecodeRequest(address).has_value());
}

TEST(IpcProtocol, PageStringsEndAtNulAndAreCutOnACharacterBoundary) {
  EXPECT_EQ(BoundedText(std::string("a\0b", 3)), "a");
  EXPECT_EQ(BoundedText("abcdef", 4), "abcd");
  // The two bytes of é sit at offsets 2 and 3, so a limit of 3 would keep half of it; the cut
  // moves back to 2.
  EXPECT_EQ(BoundedText("ab\xC3\xA9", 3), "ab");  // é is not split
  Invoke invoke{1, 0, {Text(std::string(kMaxStringBytes + 10, 'x'))}};
  // Makes 21 arguments in all, the first one 10 bytes too long. Extra arguments are dropped and
  // long text is cut, rather than the whole call failing.
  for (int i = 0; i < 20; ++i) invoke.arguments.push_back(Text("y"));
  auto decoded = DecodeRequest(EncodeRequest(invoke));
  ASSERT_TRUE(decoded.has_value());
  const auto& arguments = std::get<Invoke>(*decoded).arguments;
  EXPECT_EQ(arguments.size(), kMaxArguments);
  EXPECT_EQ(arguments[0].text.size(), kMaxStringBytes);
  EXPECT_LE(EncodeRequest(invoke).size(), kMaxMessageBytes);
}

TEST(IpcProtocol, ABindOfHugeAttributesFitsOnePacketAndAnAddressIsNeverCut) {
  // A page that gives its element 64 attributes of 4 KiB each must not make
  // a packet the socket refuses (that would end the web process's connection).
  Bind bind{1, "https://pay.example/", "application/x-ardo-password", {}};
  for (size_t i = 0; i < kMaxAttributes + 5; ++i) {
    // Appended piece by piece: GCC 12's -Wrestrict misreads "literal" +
    // std::string at -O3.
    std::string name = "n";
    name += std::to_string(i);
    name.append(kMaxAttributeBytes, 'n');
    bind.attributes.push_back({name, std::string(kMaxAttributeBytes + 1, 'v')});
  }
  std::string packet = EncodeRequest(bind);
  EXPECT_LE(packet.size(), kMaxMessageBytes);
  auto decoded = DecodeRequest(packet);
  ASSERT_TRUE(decoded.has_value());
  const auto& attributes = std::get<Bind>(*decoded).attributes;
  // How many attributes survive is left open; the test requires that the first does, with its name
  // and value cut to the limit.
  ASSERT_FALSE(attributes.empty());
  EXPECT_EQ(attributes[0].name, BoundedText(bind.attributes[0].name, kMaxAttributeBytes));
  EXPECT_EQ(attributes[0].value.size(), kMaxAttributeBytes);

  // Cut after kMaxAttributeBytes this address would name https://pay.example:443.
  std::string tricky = "https://pay.example:";
  // The prefix is 20 bytes and "443" is 3, so the zeros fill up exactly to kMaxAttributeBytes. The
  // first part reads as host pay.example with a zero-padded port, but in the full address
  // everything before the '@' is user information and the host is evil.example.
  tricky += std::string(kMaxAttributeBytes - tricky.size() - 3, '0') + "443@evil.example/";
  Bind long_bind{1, tricky, "application/x-ardo-password", {}};
  EXPECT_EQ(std::get<Bind>(*DecodeRequest(EncodeRequest(long_bind))).frame_uri, tricky);
  // Past kMaxUriBytes the address arrives empty instead of shortened, so it cannot name a
  // different origin.
  long_bind.frame_uri = tricky + std::string(kMaxUriBytes, 'q');
  EXPECT_EQ(std::get<Bind>(*DecodeRequest(EncodeRequest(long_bind))).frame_uri, "");
}

}  // namespace
}  // namespace ardo::browser::ipc
