/*
 * Checks the codecs and AutoReleaseBuffer against known vectors, malformed text and buffers of
 * exact size. Most Base64 tests go through Encode and Decode, which put guard bytes behind the
 * stated capacity, so a write beyond it shows as a changed guard. Output variables start at values
 * that the calls under test do not produce, such as -7 for a length or 99 for a number, so an
 * output left untouched can be told from one that was set. The tests are independent of each
 * other; the static release counter is reset by the one test that uses it.
 */
#include "certificate/common/codecs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "certificate/common/auto_release_buffer.h"

namespace {

// Encodes text with exactly the capacity it needs; the byte after the NUL is a
// guard that must survive.
std::string Encode(const std::string& bytes) {
  // Four characters per started group of three, one byte for the NUL and one for the guard. For
  // "foob" that is 4 * 2 + 2 = 10 bytes, of which 9 are offered as capacity.
  std::vector<char> output(4 * ((bytes.size() + 2) / 3) + 2, '#');
  const int capacity = static_cast<int>(output.size()) - 1;
  int length = -7;
  const int result =
      Base64_Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()), output.data(), capacity, &length);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output.back(), '#');
  // Base64 text contains no NUL, so strlen equals the reported length only if the terminator sits
  // directly behind the last character.
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(output.data()));
  return std::string(output.data());
}

// After a failure bytes is empty whatever was decoded before it, so a test of partial output has
// to call Base64_Decode itself.
struct Decoded {
  int result;
  std::string bytes;
};

// Decodes into a buffer of exactly capacity bytes, followed by guard bytes.
Decoded Decode(const std::string& text, int capacity) {
  // The extra bytes also keep data() non-null at capacity 0; a null output pointer would be
  // rejected for that reason alone. One group yields at most 3 bytes, so a group written in full
  // despite lacking room still lands inside the 8 guard bytes.
  std::vector<unsigned char> output(static_cast<std::size_t>(capacity) + 8, 0xEE);
  int length = -7;
  const int result =
      Base64_Decode(text.data(), static_cast<int>(text.size()), output.data(), capacity, &length);
  // Runs before the result is looked at, so failed calls are held to the capacity too.
  for (std::size_t i = static_cast<std::size_t>(capacity); i < output.size(); ++i) {
    EXPECT_EQ(output[i], 0xEE) << "written past the capacity at " << i;
  }
  if (result != 0) return {result, {}};
  EXPECT_GE(length, 0);
  EXPECT_LE(length, capacity);
  return {result, std::string(output.begin(), output.begin() + length)};
}

// Every byte with a value must map back to itself through base64_char. Together with the count of
// 64 this makes the two tables exact inverses, with no character missing or listed twice.
TEST(Base64Tables, AlphabetAndIndexAgree) {
  int valid = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (index_64[static_cast<std::size_t>(byte)] == kBase64Invalid) continue;
    ++valid;
    EXPECT_EQ(static_cast<unsigned char>(base64_char[index_64[static_cast<std::size_t>(byte)]]),
              byte);
  }
  EXPECT_EQ(valid, 64);
  EXPECT_EQ(std::string(base64_char.begin(), base64_char.end()),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64Encode, Rfc4648Vectors) {
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice, so both padded endings occur with
  // and without a full group in front.
  const std::array<std::pair<const char*, const char*>, 7> vectors = {{{"", ""},
                                                                       {"f", "Zg=="},
                                                                       {"fo", "Zm8="},
                                                                       {"foo", "Zm9v"},
                                                                       {"foob", "Zm9vYg=="},
                                                                       {"fooba", "Zm9vYmE="},
                                                                       {"foobar", "Zm9vYmFy"}}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(Encode(plain), text) << plain;
    // The capacity is exactly the plain length: decoding must not ask for room for a NUL.
    const Decoded decoded = Decode(text, static_cast<int>(std::strlen(plain)));
    EXPECT_EQ(decoded.result, 0) << text;
    EXPECT_EQ(decoded.bytes, plain) << text;
  }
  // Covers zero bytes and bytes above 0x7F, which would go wrong if a signed char were shifted or
  // used as an index. 256 is 85 * 3 + 1, so the text also ends in a one-byte group.
  std::string all_bytes;
  for (int byte = 0; byte < 256; ++byte) all_bytes.push_back(static_cast<char>(byte));
  EXPECT_EQ(Decode(Encode(all_bytes), 256).bytes, all_bytes);
}

TEST(Base64Encode, NeedsRoomForTheTerminator) {
  const unsigned char foo[] = {'f', 'o', 'o'};
  std::array<char, 8> output{};
  output.fill('#');
  int length = -7;
  // Three bytes give 4 characters, and the NUL makes 5: capacity 4 must fail before anything is
  // written, so both the length and the first character keep their old values.
  EXPECT_EQ(Base64_Encode(foo, 3, output.data(), 4, &length), -1);
  EXPECT_EQ(length, -7);
  EXPECT_EQ(output[0], '#');
  EXPECT_EQ(Base64_Encode(foo, 3, output.data(), 5, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(output.data(), "Zm9v");

  // Empty input is valid but still needs one byte for the NUL, so capacity 1 succeeds and 0 fails.
  EXPECT_EQ(Base64_Encode(foo, 0, output.data(), 1, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(output[0], '\0');
  EXPECT_EQ(Base64_Encode(foo, 0, output.data(), 0, &length), -1);
  EXPECT_EQ(Base64_Encode(foo, 3, nullptr, 5, &length), -1);
  EXPECT_EQ(Base64_Encode(foo, -1, output.data(), 8, &length), -1);
  // 4 * groups would overflow an int.
  EXPECT_EQ(Base64_Encode(foo, 0x7FFFFFFF, output.data(), 0x7FFFFFFF, &length), -1);
}

TEST(Base64Decode, PaddingRuleIsPerGroup) {
  // The single byte takes six bits from "Z" (25) and the top two from the next character. "g" is
  // 32 (100000) and "h" is 33 (100001), which differ only in a dropped bit, so both texts give
  // "f".
  EXPECT_EQ(Decode("Zg==", 1).bytes, "f");
  EXPECT_EQ(Decode("Zh==", 1).bytes, "f");  // dropped bits are not checked
  EXPECT_EQ(Decode("Zm9=", 2).bytes, "fo");
  // Padding in the middle is accepted because no group looks at its neighbours: two one-byte
  // groups give 2 bytes, which just fit.
  const Decoded twice = Decode("Zg==Zg==", 2);
  EXPECT_EQ(twice.result, 0);
  EXPECT_EQ(twice.bytes, "ff");
  EXPECT_EQ(Decode("Zm8=Zm9v", 5).bytes, "fofoo");
  const Decoded empty = Decode("", 0);
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(empty.bytes, "");
}

TEST(Base64Decode, RejectsMalformedText) {
  // The entry with an embedded NUL passes its length, 4; built from the bare literal it would end
  // at "Zm" and be rejected for its length instead of its character.
  const std::array<std::string, 12> malformed = {
      "Zg=",   // length not a multiple of 4
      "Z===",  // second character is the pad
      "Zg=A",  // third is the pad but the fourth is not
      std::string("Zm 9"),
      std::string("Zm9\n"),
      "====",
      "=Zm9",
      "Zm9v\r\nZm9v",
      "Zm9-",  // URL-safe alphabet is not accepted
      "Zm9_",
      std::string("Zm\0v", 4),
      "Zm9\xC3",
  };
  for (const std::string& text : malformed) {
    // 16 bytes are more than any of these texts could decode to, so a failure cannot come from
    // lack of room.
    EXPECT_EQ(Decode(text, 16).result, -1) << text;
  }
  int length = 0;
  unsigned char output[4];
  EXPECT_EQ(Base64_Decode("Zm9v", 4, nullptr, 4, &length), -1);
  EXPECT_EQ(Base64_Decode("Zm9v", -4, output, 4, &length), -1);
}

TEST(Base64Decode, NeverWritesPastTheCapacity) {
  EXPECT_EQ(Decode("Zm9v", 3).result, 0);
  EXPECT_EQ(Decode("Zm9v", 2).result, -1);
  EXPECT_EQ(Decode("Zm9v", 0).result, -1);
  // The room needed follows from the padding: "Zm8=" gives 2 bytes and fails at 1, while
  // "Zm9vZg==" gives 3 + 1 and needs exactly 4.
  EXPECT_EQ(Decode("Zm8=", 1).result, -1);
  EXPECT_EQ(Decode("Zm9vZm9v", 5).result, -1);
  EXPECT_EQ(Decode("Zm9vZg==", 4).result, 0);
  EXPECT_EQ(Decode("Zm9vZg==", 3).result, -1);

  // After a failure the output holds what the earlier groups gave.
  std::array<unsigned char, 3> output{};
  // The first group fills all 3 bytes and the second finds no room, so the call fails with the
  // length at 3 rather than at -7 or 0.
  int length = -7;
  EXPECT_EQ(Base64_Decode("Zm9vZm9v", 8, output.data(), 3, &length), -1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(output.data(), "foo", 3), 0);
}

TEST(Base64Groups, CountsOtherThanOneToThreeWriteNothing) {
  const unsigned char bytes[] = {'f', 'o', 'o'};
  std::array<char, 4> output{'#', '#', '#', '#'};
  Base64EncodeGroup(bytes, 0, output.data());
  Base64EncodeGroup(bytes, 4, output.data());
  EXPECT_EQ(std::string(output.begin(), output.end()), "####");
  Base64EncodeGroup(bytes, 2, output.data());
  EXPECT_EQ(std::string(output.begin(), output.end()), "Zm8=");

  // With "==" only one byte may be stored; the 0xEE behind it has to survive.
  std::array<unsigned char, 3> decoded{0xEE, 0xEE, 0xEE};
  int produced = 0;
  Base64DecodeGroup("Zg==", decoded.data(), &produced);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(decoded[0], 'f');
  EXPECT_EQ(decoded[1], 0xEE);
}

TEST(ByteOrder, ReverseAndSwap) {
  // An odd length leaves the middle byte in place, an even one moves every byte.
  std::array<unsigned char, 3> three{1, 2, 3};
  reverseFrame(three.data(), 3);
  EXPECT_EQ(three, (std::array<unsigned char, 3>{3, 2, 1}));
  std::array<unsigned char, 8> eight{1, 2, 3, 4, 5, 6, 7, 8};
  reverseFrame(eight.data(), 8);
  EXPECT_EQ(eight, (std::array<unsigned char, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  for (int length : {0, 1, -5}) {
    std::array<unsigned char, 2> unchanged{1, 2};
    reverseFrame(unchanged.data(), length);
    EXPECT_EQ(unchanged, (std::array<unsigned char, 2>{1, 2}));
  }
  EXPECT_EQ(my_htons(0x1234), 0x3412);
  EXPECT_EQ(my_htonl(0x12345678u), 0x78563412u);
}

TEST(SerialNumbers, ParseStopsAtTheFirstNonDigit) {
  const std::array<std::pair<const char*, std::uint64_t>, 10> cases = {{
      {"", 0},
      {"+5", 0},
      {" 7", 0},
      {"abc", 0},
      {"123abc", 123},
      {"42\xB2", 42},  // a superscript digit in Latin-1 is not a digit
      {"0", 0},
      {"0000000000000000000000042", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0},  // wraps modulo 2^64
  }};
  for (const auto& [text, expected] : cases) {
    // Starting from 99 shows that text without digits stores 0 instead of leaving the variable
    // alone.
    std::uint64_t value = 99;
    StringToInt64(text, &value);
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(SerialNumbers, TellWhetherTheLeadingDigitsFit) {
  // UINT64_MAX / 10 is 1844674407370955161, remainder 5. The numbers ending in 616 and 617 share
  // that prefix and pass the limit when the last digit is added; the one ending in 620 has a
  // larger prefix, which times ten is already too big. A check has to catch both cases.
  const std::array<std::pair<const char*, bool>, 9> cases = {{
      {"", true},
      {"abc", true},
      {"18446744073709551615", true},
      {"18446744073709551615abc", true},
      {"000000000000000000000018446744073709551615", true},  // leading zeros add nothing
      {"18446744073709551616", false},
      {"18446744073709551617", false},  // would wrap to 1
      {"18446744073709551620", false},  // the last digit alone overflows
      {"99999999999999999999x", false},
  }};
  for (const auto& [text, fits] : cases) EXPECT_EQ(LeadingDigitsFitIn64Bits(text), fits) << text;
  // Null counts as text without digits.
  EXPECT_TRUE(LeadingDigitsFitIn64Bits(nullptr));
}

TEST(SerialNumbers, PrintAndRoundTrip) {
  // UINT64_MAX has 20 digits, so with its NUL it uses all 21 bytes.
  std::array<char, 21> output{};
  const std::array<std::pair<std::uint64_t, const char*>, 5> cases = {{
      {0, ""},
      {7, "7"},
      {10, "10"},
      {9223372036854775808u, "9223372036854775808"},
      {UINT64_MAX, "18446744073709551615"},
  }};
  for (const auto& [value, text] : cases) {
    // Refilled for each case so that the NUL must come from this call and not from an earlier one.
    output.fill('#');
    Int64ToString(&value, output.data());
    EXPECT_STREQ(output.data(), text);
    std::uint64_t parsed = 99;
    // Zero survives the round trip too: it prints as the empty text, which parses as 0.
    StringToInt64(output.data(), &parsed);
    EXPECT_EQ(parsed, value);
  }
}

// Counts releases through a type whose array delete is observable.
struct Tracked {
  // Shared by all instances: deleting an array of n elements adds n, so the sum tells which arrays
  // were released.
  static int released;
  ~Tracked() { ++released; }
};
int Tracked::released = 0;

TEST(AutoReleaseBufferTest, OwnsWhatItWasLastGiven) {
  static_assert(!std::is_copy_constructible_v<AutoReleaseBuffer<>>);
  static_assert(!std::is_copy_assignable_v<AutoReleaseBuffer<unsigned char>>);
  Tracked::released = 0;
  {
    AutoReleaseBuffer<Tracked> holder(new Tracked[2]);
    holder = new Tracked[3];  // releases the first array
    EXPECT_EQ(Tracked::released, 2);
    // Assigning the pointer already held must not free it, or the holder would keep a dangling
    // pointer and free it again at the end of the scope. The count stays at 2 here and reaches 2 +
    // 3 = 5 once the scope ends.
    Tracked* same = holder.GetBuffer();
    holder = same;  // keeps it
    EXPECT_EQ(Tracked::released, 2);
  }
  EXPECT_EQ(Tracked::released, 5);

  AutoReleaseBuffer<> text(new char[4]);
  text[0] = 'a';
  EXPECT_EQ(text.GetBuffer()[0], 'a');
  AutoReleaseBuffer<unsigned char> bytes;
  EXPECT_EQ(bytes.GetBuffer(), nullptr);
  bytes = new unsigned char[2];
  bytes[1] = 0xFF;
  EXPECT_EQ(bytes.GetBuffer()[1], 0xFF);
}

}  // namespace
