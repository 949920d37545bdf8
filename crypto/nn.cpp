#include "crypto/nn.h"

#include <bit>
#include <cstring>

#include "base/secure_wipe.h"

namespace {

constexpr NN_DIGIT LowHalf(NN_DIGIT x) { return x & MAX_NN_HALF_DIGIT; }
constexpr NN_DIGIT HighHalf(NN_DIGIT x) { return x >> NN_HALF_DIGIT_BITS; }
constexpr NN_DIGIT ToHighHalf(NN_DIGIT x) { return x << NN_HALF_DIGIT_BITS; }

// Subtracts x from the two-digit value (high, low).
inline void SubtractFromPair(NN_DIGIT& high, NN_DIGIT& low, NN_DIGIT x) {
  if (low < x) --high;
  low -= x;
}

// floor((high * 2^32 + low) / divisor) for a divisor of at least 2^31 and
// high < divisor, one half digit at a time in 32-bit arithmetic. Each half is
// first underestimated from the divisor's upper half plus one, then raised
// while the remainder still allows.
NN_DIGIT DigitDiv(NN_DIGIT high, NN_DIGIT low, NN_DIGIT divisor) {
  const NN_DIGIT divisor_high = HighHalf(divisor);
  const NN_DIGIT divisor_low = LowHalf(divisor);

  NN_DIGIT quotient_high =
      divisor_high == MAX_NN_HALF_DIGIT ? HighHalf(high) : high / (divisor_high + 1);
  NN_DIGIT u = quotient_high * divisor_low;
  NN_DIGIT v = quotient_high * divisor_high;
  SubtractFromPair(high, low, ToHighHalf(u));
  high -= HighHalf(u);
  high -= v;
  while (high > divisor_high || (high == divisor_high && low >= ToHighHalf(divisor_low))) {
    SubtractFromPair(high, low, ToHighHalf(divisor_low));
    high -= divisor_high;
    ++quotient_high;
  }

  // What is left is below divisor * 2^16, so high holds at most 16 bits.
  NN_DIGIT quotient_low = divisor_high == MAX_NN_HALF_DIGIT
                              ? LowHalf(high)
                              : (ToHighHalf(high) + HighHalf(low)) / (divisor_high + 1);
  u = quotient_low * divisor_low;
  v = quotient_low * divisor_high;
  SubtractFromPair(high, low, u);
  SubtractFromPair(high, low, ToHighHalf(v));
  high -= HighHalf(v);
  while (high > 0 || low >= divisor) {
    SubtractFromPair(high, low, divisor);
    ++quotient_low;
  }
  return ToHighHalf(quotient_high) + quotient_low;
}

// a[0..digits) += b * c[0..digits); returns the carry digit.
inline NN_DIGIT AddDigitMult(NN_DIGIT* a, NN_DIGIT b, const NN_DIGIT* c, unsigned int digits) {
  std::uint64_t carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    NN_DIGIT high, low;
    dmult(b, c[i], &high, &low);
    // b * c[i] + a[i] + carry stays below 2^64. (The analyser loses track
    // of a[] being written in full by NN_AssignZero before the first call.)
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    const std::uint64_t sum = ((std::uint64_t{high} << 32) | low) + a[i] + carry;
    a[i] = static_cast<NN_DIGIT>(sum);
    carry = sum >> 32;
  }
  return static_cast<NN_DIGIT>(carry);
}

// a (2 * digits) = b * c for arrays that do not overlap a.
void MultInto(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
  NN_AssignZero(a, 2 * digits);
  const unsigned int b_digits = NN_Digits(b, digits);
  const unsigned int c_digits = NN_Digits(c, digits);
  for (unsigned int i = 0; i < b_digits; ++i) {
    if (b[i] != 0) a[i + c_digits] += AddDigitMult(&a[i], b[i], c, c_digits);
  }
}

}  // namespace

void dmult(NN_DIGIT a, NN_DIGIT b, NN_DIGIT* high, NN_DIGIT* low) {
  const std::uint64_t product = std::uint64_t{a} * b;
  *high = static_cast<NN_DIGIT>(product >> 32);
  *low = static_cast<NN_DIGIT>(product);
}

NN_DIGIT subdigitmult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d,
                      unsigned int digits) {
  if (c == 0) return 0;
  // The running borrow is kept as a signed carry (0 down to -2^32), which
  // keeps the chain from one digit to the next short.
  std::int64_t carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    NN_DIGIT high, low;
    dmult(c, d[i], &high, &low);
    const std::int64_t value = std::int64_t{b[i]} - std::int64_t{low} + carry;
    a[i] = static_cast<NN_DIGIT>(value);
    carry = (value >> 32) - std::int64_t{high};
  }
  return static_cast<NN_DIGIT>(-carry);
}

void R_memset(unsigned char* output, int value, unsigned int length) {
  if (length != 0) std::memset(output, value, length);
}

void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int length) {
  unsigned int i = 0;
  unsigned int j = length;  // bytes b[0..j) are still to be read, from the end
  for (; i < digits && j > 0; ++i) {
    NN_DIGIT digit = 0;
    for (unsigned int shift = 0; j > 0 && shift < NN_DIGIT_BITS; --j, shift += 8) {
      digit |= NN_DIGIT{b[j - 1]} << shift;
    }
    a[i] = digit;
  }
  for (; i < digits; ++i) a[i] = 0;
}

void NN_Encode(unsigned char* a, unsigned int length, const NN_DIGIT* b, unsigned int digits) {
  unsigned int j = length;  // bytes a[0..j) are still to be written, from the end
  for (unsigned int i = 0; i < digits && j > 0; ++i) {
    const NN_DIGIT digit = b[i];
    for (unsigned int shift = 0; j > 0 && shift < NN_DIGIT_BITS; --j, shift += 8) {
      a[j - 1] = static_cast<unsigned char>(digit >> shift);
    }
  }
  for (; j > 0; --j) a[j - 1] = 0;
}

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits) {
  if (digits != 0 && a != b) std::memmove(a, b, digits * sizeof(NN_DIGIT));
}

void NN_AssignZero(NN_DIGIT* a, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i) a[i] = 0;
}

unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits) {
  while (digits > 0 && a[digits - 1] == 0) --digits;
  return digits;
}

unsigned int NN_DigitBits(NN_DIGIT a) { return static_cast<unsigned int>(std::bit_width(a)); }

int NN_Cmp(const NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits) {
  for (unsigned int i = digits; i > 0; --i) {
    if (a[i - 1] > b[i - 1]) return 1;
    if (a[i - 1] < b[i - 1]) return -1;
  }
  return 0;
}

NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
  std::int64_t carry = 0;  // 0 or -1
  for (unsigned int i = 0; i < digits; ++i) {
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): as in AddDigitMult
    const std::int64_t value = std::int64_t{b[i]} - std::int64_t{c[i]} + carry;
    a[i] = static_cast<NN_DIGIT>(value);
    carry = value >> 32;
  }
  return static_cast<NN_DIGIT>(-carry);
}

NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int shift, unsigned int digits) {
  if (shift >= NN_DIGIT_BITS) return 0;
  NN_DIGIT carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    const NN_DIGIT digit = b[i];
    a[i] = (digit << shift) | carry;
    carry = shift != 0 ? digit >> (NN_DIGIT_BITS - shift) : 0;
  }
  return carry;
}

NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int shift, unsigned int digits) {
  if (shift >= NN_DIGIT_BITS) return 0;
  NN_DIGIT carry = 0;
  for (unsigned int i = digits; i > 0; --i) {
    const NN_DIGIT digit = b[i - 1];
    a[i - 1] = (digit >> shift) | carry;
    carry = shift != 0 ? digit << (NN_DIGIT_BITS - shift) : 0;
  }
  return carry;
}

void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
  if (digits > NN_DIGITS_MAX) return;
  NN_DIGIT product[2 * NN_DIGITS_MAX];
  MultInto(product, b, c, digits);
  NN_Assign(a, product, 2 * digits);
  SecureWipe(product, sizeof(product));
}

void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int c_digits, const NN_DIGIT* d,
            unsigned int d_digits) {
  const unsigned int dd = NN_Digits(d, d_digits);
  if (dd == 0 || dd > NN_DIGITS_MAX || c_digits > 2 * NN_DIGITS_MAX) return;

  // Normalise so that the divisor's top digit has its top bit set.
  NN_DIGIT cc[2 * NN_DIGITS_MAX + 1];
  NN_DIGIT divisor[NN_DIGITS_MAX];
  const unsigned int shift = NN_DIGIT_BITS - NN_DigitBits(d[dd - 1]);
  cc[c_digits] = NN_LShift(cc, c, shift, c_digits);
  if (c_digits + 1 < dd) NN_AssignZero(cc + c_digits + 1, dd - c_digits - 1);
  NN_LShift(divisor, d, shift, dd);
  const NN_DIGIT s = divisor[dd - 1];

  NN_AssignZero(a, c_digits);
  for (int i = static_cast<int>(c_digits) - static_cast<int>(dd); i >= 0; --i) {
    NN_DIGIT* window = &cc[i];
    NN_DIGIT& top = cc[static_cast<unsigned int>(i) + dd];
    // Underestimate the quotient digit from the top two digits, subtract,
    // then correct upward.
    NN_DIGIT q =
        s == MAX_NN_DIGIT ? top : DigitDiv(top, cc[static_cast<unsigned int>(i) + dd - 1], s + 1);
    top -= subdigitmult(window, window, q, divisor, dd);
    while (top != 0 || NN_Cmp(window, divisor, dd) >= 0) {
      ++q;
      top -= NN_Sub(window, window, divisor, dd);
    }
    a[i] = q;
  }

  NN_AssignZero(b, d_digits);
  NN_RShift(b, cc, shift, dd);
  SecureWipe(cc, sizeof(cc));
  SecureWipe(divisor, sizeof(divisor));
}

void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int b_digits, const NN_DIGIT* c,
            unsigned int c_digits) {
  if (b_digits > 2 * NN_DIGITS_MAX) return;
  NN_DIGIT quotient[2 * NN_DIGITS_MAX];
  NN_Div(quotient, a, b, b_digits, c, c_digits);
  SecureWipe(quotient, sizeof(quotient));
}

void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d,
                unsigned int digits) {
  if (digits > NN_DIGITS_MAX) return;
  NN_DIGIT product[2 * NN_DIGITS_MAX];
  MultInto(product, b, c, digits);
  NN_Mod(a, product, 2 * digits, d, digits);
  SecureWipe(product, sizeof(product));
}

void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int c_digits,
               const NN_DIGIT* d, unsigned int d_digits) {
  if (d_digits > NN_DIGITS_MAX) return;
  // powers[v - 1] = b^v mod d for the window values v = 1, 2, 3.
  NN_DIGIT powers[3][NN_DIGITS_MAX] = {};
  NN_DIGIT t[NN_DIGITS_MAX] = {};
  NN_Assign(powers[0], b, d_digits);
  NN_ModMult(powers[1], powers[0], b, d, d_digits);
  NN_ModMult(powers[2], powers[1], b, d, d_digits);

  NN_AssignZero(t, d_digits);
  if (d_digits > 0) t[0] = 1;
  c_digits = NN_Digits(c, c_digits);
  for (unsigned int i = c_digits; i > 0; --i) {
    NN_DIGIT digit = c[i - 1];
    unsigned int bits = NN_DIGIT_BITS;
    if (i == c_digits) {
      // Skip the leading zero pairs of the top digit (non-zero here).
      while ((digit >> (NN_DIGIT_BITS - 2)) == 0) {
        digit <<= 2;
        bits -= 2;
      }
    }
    for (unsigned int j = 0; j < bits; j += 2, digit <<= 2) {
      NN_ModMult(t, t, t, d, d_digits);
      NN_ModMult(t, t, t, d, d_digits);
      const NN_DIGIT window = digit >> (NN_DIGIT_BITS - 2);
      if (window != 0) NN_ModMult(t, t, powers[window - 1], d, d_digits);
    }
  }
  NN_Assign(a, t, d_digits);
  SecureWipe(powers, sizeof(powers));
  SecureWipe(t, sizeof(t));
}
