/*
 * Checks how messages are described for the signature dialog: escaping of text, the fallback for
 * binary data, and recognition of payment confirmations. The cases feed raw bytes through Describe
 * and compare the resulting fields.
 */
#include "programs/ardo-browser/signature_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardo::browser {
namespace {

// Passes the string's own size, so bytes after an embedded zero are part of the message.
SignatureText Describe(const std::string& bytes) {
  return DescribeSignedMessage(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(SignatureText, EscapesWhatCouldHideOrFakeTheText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hexadecimal escape in C++ takes in every hex digit that
  // follows: "\xae" directly before "00.01" would be read as one longer escape.
  for (const auto& [text, shown] : std::vector<Case>{
           {"pay 10.00", "pay 10.00"},
           {"a\nb", "a\\n\nb"},
           {"tab\there\r", "tab\\there\\r"},
           {"\x1b[2Jgone\x7f", "\\x1B[2Jgone\\x7F"},
           {"looks like \\n", "looks like \\\\n"},
           {"J\xc3\xbcrgen \xe2\x82\xac", "J\xc3\xbcrgen \xe2\x82\xac"},
           // Right-to-left override, zero-width space, a C1 control, the BOM.
           {"pay \xe2\x80\xae"
            "00.01",
            "pay \\u202E00.01"},
           {"a\xe2\x80\x8b"
            "b\xc2\x85"
            "c\xef\xbb\xbf",
            "a\\u200Bb\\u0085c\\uFEFF"},
       }) {
    const SignatureText described = Describe(text);
    EXPECT_TRUE(described.is_text) << text;
    EXPECT_EQ(described.shown, shown);
    EXPECT_FALSE(described.payment);
  }
  // \xFF is not valid UTF-8, so it is escaped as a byte; the line feed gets no real break here.
  EXPECT_EQ(EscapeForDisplay("a\nb\xff", false), "a\\nb\\xFF");
}

TEST(SignatureText, AnythingElseIsItsLengthAndSha256) {
  // The lengths are given because the second text holds a zero byte, which would end it after four
  // characters; that byte also makes it binary.
  for (const std::string& bytes :
       {std::string("\xff\xfe\x01", 3), std::string("text\0with a zero", 16)}) {
    const SignatureText described = Describe(bytes);
    EXPECT_FALSE(described.is_text);
    EXPECT_EQ(described.shown, "binary data, " + std::to_string(bytes.size()) + " bytes");
  }
  // SHA-256 of "abc".
  EXPECT_EQ(Describe("abc").sha256_hex,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SignatureText, TheServicesConfirmationShowsItsPayment) {
  const SignatureText confirmation =
      Describe("Ardo payment confirmation\nnonce 0a1b2c\npay 12.50 EUR to shop 7\nref\t9");
  ASSERT_TRUE(confirmation.payment);
  EXPECT_EQ(*confirmation.payment, "pay 12.50 EUR to shop 7\\nref\\t9") << "on one line";
  EXPECT_EQ(confirmation.nonce, "0a1b2c");
  EXPECT_TRUE(confirmation.is_text);
  // Each one misses one condition: the nonce is not hexadecimal, no line feed follows the nonce,
  // or the header is absent.
  for (const std::string& lookalike :
       {std::string("Ardo payment confirmation\nnonce zz\npay"),
        std::string("Ardo payment confirmation\nnonce 0a1b"), std::string("pay 12.50")}) {
    EXPECT_FALSE(Describe(lookalike).payment) << lookalike;
  }
}

}  // namespace
}  // namespace ardo::browser
