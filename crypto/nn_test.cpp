/*
 * Checks the digit arithmetic in two ways: the codec, comparison, shift and digit-product tests
 * use small vectors with known results, while multiplication, division and exponentiation are
 * compared with OpenSSL on seeded random operands and chosen edge cases. For those comparisons
 * both results become BIGNUMs and then hex text, so leading zero digits make no difference. That
 * route runs through NN_Encode, which is why the codec has its own test against literal bytes.
 */
#include "crypto/nn.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <memory>
#include <vector>

#include "crypto/crypto_test_support.h"

namespace {

using crypto_test::Bytes;
using Number = std::vector<NN_DIGIT>;

struct BignumDeleter {
  void operator()(BIGNUM* bignum) const { BN_free(bignum); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;

Bignum ToBignum(const Number& number) {
  // The byte beyond four per digit is a leading zero, which leaves the value unchanged and keeps
  // the buffer non-empty even for a number without digits.
  Bytes bytes(4 * number.size() + 1);
  NN_Encode(bytes.data(), static_cast<unsigned int>(bytes.size()), number.data(),
            static_cast<unsigned int>(number.size()));
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

std::string Hex(const BIGNUM* bignum) {
  char* text = BN_bn2hex(bignum);
  // BN_bn2hex allocates the text, so it is copied before OPENSSL_free releases it.
  std::string result(text);
  OPENSSL_free(text);
  return result;
}
// The temporary Bignum lives until the inner call has returned its own string, so no pointer into
// it survives.
std::string Hex(const Number& number) { return Hex(ToBignum(number).get()); }

// Both methods draw from one seeded generator, so an added or removed draw changes the operands of
// the later ones in that test.
class NumberSource {
 public:
  explicit NumberSource(std::uint32_t seed) : random_(seed) {}
  // `digits` random digits; the top one non-zero.
  Number Next(unsigned int digits) {
    Number number(digits);
    const Bytes bytes = random_.Next(4 * digits);
    for (unsigned int i = 0; i < digits; ++i) {
      number[i] = NN_DIGIT{bytes[4 * i]} | NN_DIGIT{bytes[4 * i + 1]} << 8 |
                  NN_DIGIT{bytes[4 * i + 2]} << 16 | NN_DIGIT{bytes[4 * i + 3]} << 24;
    }
    // A non-zero top digit makes NN_Digits equal the requested count, so a test of n digits really
    // exercises n digits. The size check keeps back() off an empty vector.
    if (digits > 0 && number.back() == 0) number.back() = 1;
    return number;
  }
  unsigned int Below(unsigned int bound) { return static_cast<unsigned int>(random_.Below(bound)); }

 private:
  crypto_test::RandomBytes random_;
};

TEST(NnCodec, DecodeAndEncodeAreBigEndianAndBounded) {
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  // The nines show that NN_Decode overwrites unused digits. Bytes 02 to 05 fill digit 0, the
  // leftover 01 becomes digit 1, and digit 2 must be cleared.
  NN_DIGIT digits[3] = {9, 9, 9};
  NN_Decode(digits, 3, bytes, 5);
  EXPECT_EQ(digits[0], 0x02030405u);
  EXPECT_EQ(digits[1], 0x01u);
  EXPECT_EQ(digits[2], 0u);

  // 136 bytes into 33 digits: only the last 132 bytes count.
  Bytes long_input(136, 0xEE);
  // Bytes 4 to 135 get their own index as value, so 0xEE occurs only in the four leading bytes
  // that must be ignored.
  for (std::size_t i = 4; i < long_input.size(); ++i) long_input[i] = static_cast<unsigned char>(i);
  NN_DIGIT number[NN_DIGITS_MAX];
  NN_Decode(number, NN_DIGITS_MAX, long_input.data(), 136);
  Bytes round_trip(132);
  NN_Encode(round_trip.data(), 132, number, NN_DIGITS_MAX);
  EXPECT_EQ(round_trip, Bytes(long_input.begin() + 4, long_input.end()));

  // Encoding into too few bytes keeps the low-order bytes; into more, pads.
  unsigned char short_output[3];
  NN_Encode(short_output, 3, digits, 3);
  EXPECT_EQ(crypto_test::ToHex(short_output, 3), "030405");
  unsigned char long_output[14];
  // Two digits supply eight bytes, 00000001 02030405, and the six bytes in front of them are
  // padding.
  NN_Encode(long_output, 14, digits, 2);
  EXPECT_EQ(crypto_test::ToHex(long_output, 14), "0000000000000000000102030405");
}

TEST(NnBasics, DigitsBitsCompareSubtractAndShift) {
  // The zero at index 1 lies below a non-zero digit and still counts; only the one at index 3 is
  // trimmed, which gives 3.
  const NN_DIGIT a[4] = {5, 0, 7, 0};
  EXPECT_EQ(NN_Digits(a, 4), 3u);
  EXPECT_EQ(NN_Digits(a, 0), 0u);
  const NN_DIGIT zero[2] = {0, 0};
  EXPECT_EQ(NN_Digits(zero, 2), 0u);
  EXPECT_EQ(NN_DigitBits(0), 0u);
  EXPECT_EQ(NN_DigitBits(1), 1u);
  EXPECT_EQ(NN_DigitBits(0x80000000u), 32u);

  const NN_DIGIT b[4] = {6, 0, 7, 0};
  // The operands differ only in digit 0, so the comparison has to pass three equal digits from the
  // top before it decides.
  EXPECT_EQ(NN_Cmp(a, b, 4), -1);
  EXPECT_EQ(NN_Cmp(b, a, 4), 1);
  EXPECT_EQ(NN_Cmp(a, a, 4), 0);
  EXPECT_EQ(NN_Cmp(a, b, 0), 0);

  NN_DIGIT difference[4];
  // 5 - 6 borrows, and the borrow then runs through the equal digits above, leaving all four
  // digits at 0xFFFFFFFF, which is -1 modulo 2^128.
  EXPECT_EQ(NN_Sub(difference, a, b, 4), 1u);  // a < b borrows out of the top
  EXPECT_EQ(difference[0], MAX_NN_DIGIT);
  EXPECT_EQ(difference[3], MAX_NN_DIGIT);
  EXPECT_EQ(NN_Sub(difference, b, a, 4), 0u);
  EXPECT_EQ(difference[0], 1u);

  const NN_DIGIT c[2] = {0x80000001u, 0xC0000000u};
  NN_DIGIT shifted[2] = {7, 7};
  // The top bit of digit 0 moves into the bottom of digit 1, giving 0x80000000 | 1, and the top
  // bit of digit 1 is returned.
  EXPECT_EQ(NN_LShift(shifted, c, 1, 2), 1u);
  EXPECT_EQ(shifted[0], 2u);
  EXPECT_EQ(shifted[1], 0x80000001u);
  // The low four bits of digit 0 are 0001 and come back at the top of the returned digit, as
  // 0x10000000.
  EXPECT_EQ(NN_RShift(shifted, c, 4, 2), 0x10000000u);
  EXPECT_EQ(shifted[0], 0x08000000u);
  EXPECT_EQ(shifted[1], 0x0C000000u);
  // A zero shift is a case of its own: the carry would otherwise need a shift by the full 32 bits,
  // which C++ leaves undefined.
  EXPECT_EQ(NN_LShift(shifted, c, 0, 2), 0u);
  EXPECT_EQ(shifted[1], c[1]);
  shifted[0] = shifted[1] = 7;
  EXPECT_EQ(NN_LShift(shifted, c, 32, 2), 0u);
  EXPECT_EQ(NN_RShift(shifted, c, 40, 2), 0u);
  EXPECT_EQ(shifted[0], 7u) << "a shift of 32 or more writes nothing";
}

TEST(NnBasics, DigitProductsAndSubtractedMultiples) {
  NN_DIGIT high = 0, low = 0;
  dmult(MAX_NN_DIGIT, MAX_NN_DIGIT, &high, &low);
  // (2^32 - 1)^2 = 2^64 - 2^33 + 1, which is (2^32 - 2) * 2^32 + 1.
  EXPECT_EQ(high, 0xFFFFFFFEu);
  EXPECT_EQ(low, 1u);

  const NN_DIGIT d[2] = {MAX_NN_DIGIT, MAX_NN_DIGIT};
  const NN_DIGIT b[2] = {0, 0};
  NN_DIGIT a[2] = {5, 5};
  EXPECT_EQ(subdigitmult(a, b, 0, d, 2), 0u);
  EXPECT_EQ(a[0], 5u) << "q = 0 writes nothing";
  // 0 - 2 * (2^64 - 1) = 2 - 2 * 2^64: digits {2, 0}, borrow 2.
  EXPECT_EQ(subdigitmult(a, b, 2, d, 2), 2u);
  // Digit 0 is 0 - 0xFFFFFFFE, which stores 2 and carries -2. Digit 1 is -0xFFFFFFFE - 2 = -2^32,
  // which stores 0 and carries -2 again.
  EXPECT_EQ(a[0], 2u);
  EXPECT_EQ(a[1], 0u);
}

TEST(NnArithmetic, MultMatchesOpenSsl) {
  NumberSource source(31);
  Bignum expected(BN_new());
  BN_CTX* context = BN_CTX_new();
  for (unsigned int digits = 1; digits <= NN_DIGITS_MAX; ++digits) {
    Number b = source.Next(digits);
    // c gets between 1 and `digits` significant digits and is then padded with zeros, so the
    // multiplication also runs with operands of unequal significant length.
    Number c = source.Next(source.Below(digits) + 1);
    c.resize(digits, 0);
    Number product(2 * digits);
    NN_Mult(product.data(), b.data(), c.data(), digits);
    ASSERT_EQ(BN_mul(expected.get(), ToBignum(b).get(), ToBignum(c).get(), context), 1);
    EXPECT_EQ(Hex(product), Hex(expected.get())) << digits;
    // In place, as the exponentiation squares.
    Number square = b;
    // The array needs room for the double-length result before the call. Squaring in place works
    // because NN_Mult builds the product in a local array and copies it out last.
    square.resize(2 * digits, 0);
    NN_Mult(square.data(), square.data(), square.data(), digits);
    ASSERT_EQ(BN_sqr(expected.get(), ToBignum(b).get(), context), 1);
    EXPECT_EQ(Hex(square), Hex(expected.get())) << digits;
  }
  BN_CTX_free(context);
}

void ExpectDivisionMatchesOpenSsl(const Number& c, const Number& d) {
  const auto c_digits = static_cast<unsigned int>(c.size());
  const auto d_digits = static_cast<unsigned int>(d.size());
  // The filler makes a digit that NN_Div fails to write visible. The quotient needs as many digits
  // as the dividend, the remainder as many as the divisor.
  Number quotient(c_digits, 0xDEADBEEF);
  Number remainder(d_digits, 0xDEADBEEF);
  NN_Div(quotient.data(), remainder.data(), c.data(), c_digits, d.data(), d_digits);
  Bignum expected_quotient(BN_new()), expected_remainder(BN_new());
  BN_CTX* context = BN_CTX_new();
  ASSERT_EQ(BN_div(expected_quotient.get(), expected_remainder.get(), ToBignum(c).get(),
                   ToBignum(d).get(), context),
            1);
  BN_CTX_free(context);
  EXPECT_EQ(Hex(quotient), Hex(expected_quotient.get())) << Hex(c) << " / " << Hex(d);
  EXPECT_EQ(Hex(remainder), Hex(expected_remainder.get())) << Hex(c) << " % " << Hex(d);
}

TEST(NnArithmetic, DivMatchesOpenSslForRandomSizes) {
  NumberSource source(32);
  for (int round = 0; round < 400; ++round) {
    const unsigned int d_digits = source.Below(NN_DIGITS_MAX) + 1;
    const unsigned int c_digits = source.Below(2 * NN_DIGITS_MAX) + 1;
    Number d = source.Next(d_digits);
    d[d_digits - 1] >>= source.Below(32);  // every normalising shift
    // The shift can clear the top digit. Restoring a 1 keeps the divisor at its chosen size and
    // keeps a one-digit divisor from being zero, for which NN_Div writes nothing.
    if (d[d_digits - 1] == 0) d[d_digits - 1] = 1;
    ExpectDivisionMatchesOpenSsl(source.Next(c_digits), d);
  }
}

TEST(NnArithmetic, DivEdgeDivisors) {
  NumberSource source(33);
  // Top digit all ones as given, and all ones only after normalising.
  Number all_ones = source.Next(32);
  // With a top digit of all ones, s + 1 would wrap to 0, so NN_Div takes the window's top digit as
  // its estimate instead of calling DigitDiv.
  all_ones[31] = MAX_NN_DIGIT;
  Number ones_after_shift = source.Next(32);
  // 0x7FFFFFFF has 31 significant bits, so normalising shifts by one and pulls in the top bit of
  // digit 30, which the next line sets.
  ones_after_shift[31] = 0x7FFFFFFF;
  ones_after_shift[30] |= 0x80000000u;
  Number ones_after_shift_by_5 = source.Next(8);
  // 27 significant bits mean a shift of 5, which brings in the five bits set in digit 6.
  ones_after_shift_by_5[7] = 0x07FFFFFF;
  ones_after_shift_by_5[6] |= 0xF8000000u;
  for (const Number& d : {all_ones, ones_after_shift, ones_after_shift_by_5}) {
    ExpectDivisionMatchesOpenSsl(source.Next(64), d);
    // 66 digits, 2 * NN_DIGITS_MAX, is the longest dividend NN_Div accepts.
    ExpectDivisionMatchesOpenSsl(source.Next(66), d);
    // A dividend just below divisor * 2^32k: every quotient digit all ones.
    Number c(d.size() + 3, MAX_NN_DIGIT);
    ExpectDivisionMatchesOpenSsl(c, d);
  }
  // One-digit divisors.
  for (NN_DIGIT digit :
       {1u, 2u, 3u, 10u, 0xFFFFu, 0x10000u, 0x80000000u, 0xFFFFFFFEu, MAX_NN_DIGIT}) {
    // The values reach different estimates: 0xFFFF normalises to 0xFFFF0000, so DigitDiv divides
    // by 0xFFFF0001 and takes its branch for an upper half of all ones, while MAX_NN_DIGIT
    // bypasses DigitDiv.
    ExpectDivisionMatchesOpenSsl(source.Next(66), Number{digit});
    ExpectDivisionMatchesOpenSsl(Number{MAX_NN_DIGIT, MAX_NN_DIGIT}, Number{digit});
    // The divisor held in more digits than it needs.
    ExpectDivisionMatchesOpenSsl(source.Next(10), Number{digit, 0, 0});
  }
  // A dividend with fewer digits than the divisor.
  ExpectDivisionMatchesOpenSsl(source.Next(2), source.Next(5));
  ExpectDivisionMatchesOpenSsl(Number{0, 0, 0}, source.Next(2));
}

TEST(NnArithmetic, DivByZeroWritesNothing) {
  const Number c = {1, 2, 3};
  const Number d = {0, 0};
  // Different fillers for the two results, neither of them zero, show that NN_Div returns before
  // clearing either array.
  Number quotient(3, 0xAB), remainder(2, 0xCD);
  NN_Div(quotient.data(), remainder.data(), c.data(), 3, d.data(), 2);
  EXPECT_EQ(quotient, Number(3, 0xAB));
  EXPECT_EQ(remainder, Number(2, 0xCD));
}

TEST(NnArithmetic, ModExpMatchesOpenSsl) {
  NumberSource source(34);
  BN_CTX* context = BN_CTX_new();
  Bignum expected(BN_new());
  for (int round = 0; round < 60; ++round) {
    const unsigned int d_digits = source.Below(NN_DIGITS_MAX) + 1;
    const Number d = source.Next(d_digits);
    Number b = source.Next(d_digits);
    Number remainder(d_digits);
    // NN_ModExp takes its base unreduced as the first table power, and a random b with as many
    // digits as d may exceed it.
    NN_Mod(remainder.data(), b.data(), d_digits, d.data(), d_digits);  // b below d
    Number c = source.Next(source.Below(3) + 1);
    // 65537 is 0x00010001: seven leading zero pairs are skipped, and only two of the remaining
    // windows are non-zero.
    if (round % 4 == 0) c = {65537};
    const auto c_digits = static_cast<unsigned int>(c.size());
    // This varies how many leading pairs are skipped and can even clear the top digit, which
    // NN_ModExp then trims.
    if (round % 4 == 1) c[c_digits - 1] >>= source.Below(32);  // odd leading bit pairs
    Number result(d_digits, 0xDEADBEEF);
    NN_ModExp(result.data(), remainder.data(), c.data(), c_digits, d.data(), d_digits);
    ASSERT_EQ(BN_mod_exp(expected.get(), ToBignum(remainder).get(), ToBignum(c).get(),
                         ToBignum(d).get(), context),
              1);
    EXPECT_EQ(Hex(result), Hex(expected.get())) << round;
  }
  BN_CTX_free(context);

  // An exponent of zero gives 1.
  const Number d = source.Next(4);
  const Number b = {12345, 0, 0, 0};
  const Number zero = {0, 0};
  Number result(4, 7);
  // Trimming leaves no exponent digits, so the loop never runs and the initial 1 is copied out
  // over all four sevens.
  NN_ModExp(result.data(), b.data(), zero.data(), 2, d.data(), 4);
  EXPECT_EQ(result, (Number{1, 0, 0, 0}));
}

TEST(NnArithmetic, CountsBeyondCapacityWriteNothing) {
  // 70 digits leave room for the 68 that a 34-digit product would fill, so an unwanted write lands
  // inside the array, where the final loop sees it.
  std::array<NN_DIGIT, 2 * NN_DIGITS_MAX + 4> big{};
  big.fill(3);
  std::array<NN_DIGIT, 2 * NN_DIGITS_MAX + 4> output{};
  output.fill(0xAB);
  NN_Mult(output.data(), big.data(), big.data(), NN_DIGITS_MAX + 1);
  NN_ModMult(output.data(), big.data(), big.data(), big.data(), NN_DIGITS_MAX + 1);
  NN_ModExp(output.data(), big.data(), big.data(), 1, big.data(), NN_DIGITS_MAX + 1);
  // The two results overlap here, which is harmless only because the call must return before
  // writing either.
  NN_Div(output.data(), output.data() + 1, big.data(), 2 * NN_DIGITS_MAX + 1, big.data(), 2);
  for (NN_DIGIT digit : output) EXPECT_EQ(digit, 0xABu);
}

}  // namespace
