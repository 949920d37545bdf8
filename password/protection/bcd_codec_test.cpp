/*
 * Pins down the hex codec's result codes, counts and output bounds. Buffers are pre-filled with a
 * marker and counts with an impossible value, so a write past the limit or a count that was not
 * stored becomes visible.
 */
#include "password/protection/bcd_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(BcdEncode, WritesUpperCaseHexHighHalfFirst) {
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  char text[16];
  // A value no encoding can yield, so the check for 6 proves the count was stored.
  int count = -7;
  EXPECT_EQ(BCD_Encode(bytes, 3, text, sizeof text, &count), 0);
  EXPECT_STREQ(text, "00ABFF");
  EXPECT_EQ(count, 6);
}

TEST(BcdEncode, NeedsTwiceTheBytesPlusTwo) {
  unsigned char digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(i);
  char text[64];
  int count = 0;
  // 42 is exactly 2 * 20 + 2, the smallest size that takes the whole digest.
  EXPECT_EQ(BCD_Encode(digest, 20, text, 42, &count), 0);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(std::string(text).size(), 40u);

  std::string guard(64, 'x');
  // One byte less loses a whole pair: 19 pairs make 38 characters, and the terminator lands at
  // index 38.
  EXPECT_EQ(BCD_Encode(digest, 20, guard.data(), 41, &count), -2);
  EXPECT_EQ(count, 38);
  EXPECT_EQ(guard[38], '\0');
  EXPECT_EQ(guard[41], 'x') << "wrote past the output";
}

TEST(BcdEncode, TinyOutputsStopBeforeThePairThatWouldNotFit) {
  const unsigned char byte[] = {0x5A};
  struct Case {
    int size;
    int code;
    const char* text;
  };
  // Size 3 could hold "5A" and its terminator, yet it is refused, because a pair is written only
  // while count is below size - 3, here 0.
  for (const Case& c : {Case{1, -2, ""}, Case{2, -2, ""}, Case{3, -2, ""}, Case{4, 0, "5A"}}) {
    std::string guard(8, 'x');
    int count = -1;
    EXPECT_EQ(BCD_Encode(byte, 1, guard.data(), c.size, &count), c.code) << c.size;
    EXPECT_STREQ(guard.c_str(), c.text) << c.size;
    EXPECT_EQ(count, static_cast<int>(std::strlen(c.text))) << c.size;
    // The search starts just after the terminator, so each later byte must still be the marker.
    EXPECT_EQ(guard.find_first_not_of('x', static_cast<size_t>(count) + 1), std::string::npos)
        << "wrote past the text and its terminator with size " << c.size;
  }
}

TEST(BcdDecode, ReadsNoFurtherThanTheTextLength) {
  unsigned char out[4] = {};
  int count = -1;
  EXPECT_EQ(BCD_Decode("ABCD", 2, out, 4, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0);
  // With an odd length the last pair's second digit is read at the length.
  EXPECT_EQ(BCD_Decode("ABCD", 3, out, 4, &count), 0);
  EXPECT_EQ(count, 2);
}

// Each call has one bad argument, and the single check at the end shows that none of them stored a
// count.
TEST(BcdCodec, BadArgumentsLeaveTheCountAlone) {
  unsigned char bytes[4] = {1};
  char text[8] = "ab";
  int count = 99;
  EXPECT_EQ(BCD_Encode(bytes, 0, text, 8, &count), -1);
  EXPECT_EQ(BCD_Encode(nullptr, 1, text, 8, &count), -1);
  EXPECT_EQ(BCD_Encode(bytes, 1, text, 0, &count), -1);
  EXPECT_EQ(BCD_Encode(bytes, 1, text, 8, nullptr), -1);
  EXPECT_EQ(BCD_Decode(text, 0, bytes, 4, &count), -1);
  EXPECT_EQ(BCD_Decode(text, 2, nullptr, 4, &count), -1);
  EXPECT_EQ(BCD_Decode(text, 2, bytes, -1, &count), -1);
  EXPECT_EQ(BCD_Decode(text, 2, bytes, 4, nullptr), -1);
  EXPECT_EQ(count, 99);
}

struct DecodeCase {
  const char* text;
  // The output size passed to the decoder; the real buffer is larger, at 64 bytes.
  int capacity;
  int code;
  std::vector<unsigned char> bytes;
};

TEST(BcdDecode, StopsAtTheFirstBadPairAndCountsWhatCameBefore) {
  const std::vector<DecodeCase> cases = {
      {"00abFF", 56, 0, {0x00, 0xAB, 0xFF}},
      {"ab", 56, 0, {0xAB}},
      {"AB", 56, 0, {0xAB}},
      {"12345", 56, -2, {0x12, 0x34}},
      {"12G4", 56, -3, {0x12}},
      {"124G", 56, -4, {0x12}},
      {"1\xC3", 56, -4, {}},
      {"", 56, 0, {}},
      {"0102", 1, -5, {0x01}},
      {"01zz", 1, -3, {0x01}},  // the digits are checked before the room
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> out(64, 0xEE);
    int count = -1;
    int length = static_cast<int>(std::string(c.text).size());
    // A length of 0 would be rejected with -1, so the empty text is passed with length 2 and its
    // own NUL ends the decoding with code 0.
    int code = BCD_Decode(c.text, length == 0 ? 2 : length, out.data(), c.capacity, &count);
    EXPECT_EQ(code, c.code) << c.text;
    ASSERT_EQ(count, static_cast<int>(c.bytes.size())) << c.text;
    // Only the counted bytes are compared; the rest still hold the filler.
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + count), c.bytes) << c.text;
  }
}

TEST(BcdDecode, FillsAtMostTheOutput) {
  // 114 digits are 57 pairs, one more than the 56 bytes allowed, so the last pair gives -5.
  std::string digits(114, 'A');
  std::vector<unsigned char> out(60, 0);
  int count = 0;
  EXPECT_EQ(BCD_Decode(digits.c_str(), 114, out.data(), 56, &count), -5);
  EXPECT_EQ(count, 56);
  EXPECT_EQ(out[56], 0) << "wrote past the output";
}

TEST(MyStrupr, UpperCasesAsciiOnly) {
  // The final byte lies outside ASCII and must come through unchanged, as must the digits and the
  // capitals.
  char text[] = "abz09AZ\xe9";
  my_strupr(text);
  EXPECT_STREQ(text, "ABZ09AZ\xe9");
}

}  // namespace
