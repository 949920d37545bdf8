// The service's text codecs: hexadecimal, Base64 and serial numbers are read
// strictly, and what is written reads back.
#include "service/bytes.h"

#include <gtest/gtest.h>

namespace ardo::service {
namespace {

TEST(Codecs, HexAndBase64ReadOnlyWhatTheyWrite) {
  const Bytes bytes = {0x00, 0xAB, 0xFF, 0x10};
  EXPECT_EQ(ToHex(bytes), "00ABFF10");
  EXPECT_EQ(FromHex("00abFF10"), bytes);
  EXPECT_EQ(FromBase64(ToBase64(bytes)), bytes);
  for (const char* text : {"0", "0G", " 00", "00 ", "0x00"}) EXPECT_FALSE(FromHex(text)) << text;
  for (const char* text : {"AAA", "A===", "AA=A", "AA-_", " AAAA", "AAAA\n"}) {
    EXPECT_FALSE(FromBase64(text)) << text;
  }
}

TEST(Codecs, ASerialIsDecimalDigitsAndNothingElse) {
  EXPECT_EQ(ParseSerial("0"), 0u);
  EXPECT_EQ(ParseSerial("18446744073709551615"), 18446744073709551615u);
  for (const char* text :
       {"", " 1", "\n1", "1 ", "+1", "-1", "0x1", "1e3", "18446744073709551616"}) {
    EXPECT_FALSE(ParseSerial(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace ardo::service
