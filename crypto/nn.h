// Fixed-capacity multi-precision arithmetic on 32-bit digits, least
// significant digit first. Every operation gets its digit counts from the
// caller, stores no length and allocates nothing: temporaries are fixed-size
// local arrays. Operands may be the same array as a result where noted.
#pragma once

#include <cstdint>

using NN_DIGIT = std::uint32_t;
using NN_HALF_DIGIT = std::uint16_t;

inline constexpr unsigned int NN_DIGIT_BITS = 32;
inline constexpr unsigned int NN_HALF_DIGIT_BITS = 16;
inline constexpr NN_DIGIT MAX_NN_DIGIT = 0xFFFFFFFFu;
inline constexpr NN_HALF_DIGIT MAX_NN_HALF_DIGIT = 0xFFFFu;

// The capacity of every number decoded from a key or a block: the 32 digits
// of a 1024-bit modulus plus one. Products and dividends hold twice as many.
inline constexpr unsigned int NN_DIGITS_MAX = 33;

// a = the big-endian byte string b of `length` bytes; bytes beyond `digits`
// digits are ignored, unused digits are zero.
void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int length);
// Writes b as exactly `length` big-endian bytes: high digits that do not fit
// are dropped, missing leading bytes are zero.
void NN_Encode(unsigned char* a, unsigned int length, const NN_DIGIT* b, unsigned int digits);

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits);
void NN_AssignZero(NN_DIGIT* a, unsigned int digits);
// Significant digits of a (0 for zero), and significant bits of one digit.
unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits);
unsigned int NN_DigitBits(NN_DIGIT a);
// 1, 0 or -1 as a >, = or < b.
int NN_Cmp(const NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits);

// a = b - c; returns the borrow (0 or 1). a may be b or c.
NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
// a = b << shift (shift below 32); returns the bits shifted out of the top.
// A shift of 32 or more returns 0 and writes nothing. a may be b.
NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int shift, unsigned int digits);
// a = b >> shift; returns the bits shifted out of the bottom, in the top bits
// of a digit. A shift of 32 or more returns 0 and writes nothing. a may be b.
NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int shift, unsigned int digits);

// a (2 * digits digits) = b * c, schoolbook. a may be b or c. More than
// NN_DIGITS_MAX digits writes nothing.
void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
// a (c_digits) = c div d, b (d_digits) = c mod d, by normalised long
// division. A zero divisor, more than 2 * NN_DIGITS_MAX dividend digits or
// more than NN_DIGITS_MAX significant divisor digits write nothing.
void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int c_digits, const NN_DIGIT* d,
            unsigned int d_digits);
// a (c_digits) = b mod c.
void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int b_digits, const NN_DIGIT* c,
            unsigned int c_digits);
// a = b * c mod d. a may be b or c.
void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d,
                unsigned int digits);
// a (d_digits) = b^c mod d, left to right in fixed 2-bit windows; b must be
// smaller than d. An exponent of zero gives 1.
void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int c_digits,
               const NN_DIGIT* d, unsigned int d_digits);

// Fills `length` bytes with `value`.
void R_memset(unsigned char* output, int value, unsigned int length);

// The full product of two digits as a high and a low digit.
void dmult(NN_DIGIT a, NN_DIGIT b, NN_DIGIT* high, NN_DIGIT* low);
// a = b - c * d over `digits` digits; returns the borrow digit. A c of 0
// returns 0 and writes nothing. a may be b.
NN_DIGIT subdigitmult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d,
                      unsigned int digits);
