/*
 * Builds a DER Name in two stages: the RDNs first go into a fixed scratch writer, then a SEQUENCE
 * header sized from them is put in front. Each BMPString value passes through
 * convertASCIIToUnicode, which decodes UTF-8 into 16-bit units, is cut to its limit and is stored
 * high byte first. The e-mail address skips the conversion and goes in as raw bytes, last. Since
 * the output is touched after every check has passed, a failure at any step leaves the caller's
 * buffer and length as they were.
 */
#include "certificate/request/subject.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "certificate/common/codecs.h"

// my_htons gives big-endian code units only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// byte_count is at least 1, also for a replaced byte, so a loop that advances by it always ends.
struct Decoded {
  std::uint32_t code_point;
  std::size_t byte_count;
};

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes one character at the start of bytes by the table of well-formed
// UTF-8 byte sequences; a byte that does not start one is replaced, alone.
Decoded DecodeOne(std::span<const unsigned char> bytes) {
  // bytes must not be empty; ForEachCodeUnit's loop condition ensures that.
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1};

  std::size_t count = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  std::uint32_t code_point = 0;
  // C0 and C1 are left out because they could start only overlong forms. They fall to the last
  // branch, as do the continuation bytes 80 to BF and the leads F5 to FF.
  if (InRange(lead, 0xC2, 0xDF)) {
    count = 2;
    code_point = lead & 0x1Fu;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    count = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    count = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacementCharacter, 1};
  }
  // Only the lead is consumed here. The continuation bytes left behind are then decoded as leads
  // themselves, so each gives a replacement of its own.
  if (bytes.size() < count) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < count; ++i) {
    // The narrowed range applies to the second byte alone: E0 80 AF fails at 80, which is below
    // A0, while later bytes may be anything from 80 to BF.
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (!InRange(bytes[i], low, high)) return {kReplacementCharacter, 1};
    // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    code_point = (code_point << 6) | (bytes[i] & 0x3Fu);
  }
  return {code_point, count};
}

// Calls sink(unit) for each UTF-16 code unit of text.
template <typename Sink>
void ForEachCodeUnit(std::string_view text, Sink&& sink) {
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Decoded decoded = DecodeOne(bytes.subspan(offset));
    offset += decoded.byte_count;
    if (decoded.code_point < 0x10000) {
      sink(static_cast<std::uint16_t>(decoded.code_point));
    } else {
      // The 20 bits left after the subtraction are split ten and ten: U+1F600 gives F600, so the
      // units are D800 + 3D = D83D and DC00 + 200 = DE00.
      const std::uint32_t value = decoded.code_point - 0x10000;
      sink(static_cast<std::uint16_t>(0xD800 + (value >> 10)));
      sink(static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF)));
    }
  }
}

bool IsHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Scratch of the conversion; a value of up to 199 code units fits.
constexpr int kConversionScratchBytes = 400;
// Content limits in bytes.
constexpr int kBmpLimit = 96;
constexpr int kShortBmpLimit = 48;  // organizationalUnitName and title
constexpr int kEmailLimit = 96;
// Two bytes each for the SET, SEQUENCE and string headers, plus the 5-byte attribute OID.
constexpr std::size_t kBmpRdnOverhead = 11;
// The same three headers, plus the 11 bytes of kEmailOid.
constexpr std::size_t kEmailRdnOverhead = 17;

constexpr std::array<unsigned char, 11> kEmailOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                     0xF7, 0x0D, 0x01, 0x09, 0x01};

// Every RDN of the Name at its largest.
constexpr std::size_t kLongestRdns = 7 * (kBmpLimit + kBmpRdnOverhead) +
                                     2 * (kShortBmpLimit + kBmpRdnOverhead) +
                                     (kEmailLimit + kEmailRdnOverhead);
// 7 * 107 + 2 * 59 + 113. An RDN added to makeSubject must be added to this sum too, or Put would
// drop the bytes that no longer fit without reporting it.
static_assert(kLongestRdns == 980);
// Each RDN's lengths fit in one short-form byte.
static_assert(kBmpLimit + 9 < 128 && kEmailLimit + 15 < 128);

// Appends to a fixed scratch array; the Name's largest size is known, so an
// overrun is a programming error, which Put still refuses.
class RdnWriter {
 public:
  void Put(unsigned char byte) {
    if (size_ < buffer_.size()) buffer_[size_++] = byte;
  }
  void Put(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes) Put(byte);
  }
  // The span points into this writer, so it must not outlive it, and it does not cover bytes put
  // later.
  std::span<const unsigned char> Written() const { return {buffer_.data(), size_}; }

 private:
  std::array<unsigned char, kLongestRdns> buffer_{};
  std::size_t size_ = 0;
};

bool PutBmpRdn(RdnWriter& writer, unsigned char oid_last, int limit_bytes, const char* value) {
  std::array<std::uint16_t, kConversionScratchBytes / 2> units{};
  int byte_count = 0;
  // A null value fails here, and so does one too long for the scratch: such a value is refused,
  // not cut to limit_bytes.
  if (convertASCIIToUnicode(value, units.data(), kConversionScratchBytes, &byte_count) != 0) {
    return false;
  }
  // Counts code units, not bytes: a limit of 48 keeps 24 units.
  int kept = byte_count < limit_bytes ? byte_count / 2 : limit_bytes / 2;
  // Half a surrogate pair is not a character; keep the whole pair or neither.
  if (kept < byte_count / 2 && kept > 0 && IsHighSurrogate(units[kept - 1])) --kept;
  const auto n = static_cast<unsigned char>(2 * kept);

  writer.Put(0x31);
  // The lengths are written before the content, so they are worked out from n: the SEQUENCE holds
  // the OID (5), the string header (2) and n bytes; the SET adds the SEQUENCE's own 2-byte header.
  // With n = 4 they are 13 and 11.
  writer.Put(static_cast<unsigned char>(n + 9));
  writer.Put(0x30);
  writer.Put(static_cast<unsigned char>(n + 7));
  // 55 04 encodes the arc 2.5.4 of the X.520 attribute types; the last byte picks the attribute.
  writer.Put(std::array<unsigned char, 5>{0x06, 0x03, 0x55, 0x04, oid_last});
  writer.Put(0x1E);
  writer.Put(n);
  for (int i = 0; i < kept; ++i) {
    const std::uint16_t big_endian = my_htons(units[static_cast<std::size_t>(i)]);
    std::array<unsigned char, 2> bytes{};
    std::memcpy(bytes.data(), &big_endian, bytes.size());
    writer.Put(bytes);
  }
  return true;
}

void PutEmailRdn(RdnWriter& writer, const char* value) {
  // value must not be null, which makeSubject checks before it writes any RDN.
  const std::size_t length = std::strlen(value);
  const auto n = static_cast<unsigned char>(length < kEmailLimit ? length : kEmailLimit);
  writer.Put(0x31);
  writer.Put(static_cast<unsigned char>(n + 15));
  writer.Put(0x30);
  writer.Put(static_cast<unsigned char>(n + 13));
  writer.Put(kEmailOid);
  writer.Put(0x16);
  writer.Put(n);
  writer.Put({reinterpret_cast<const unsigned char*>(value), n});
}

}  // namespace

int convertASCIIToUnicode(const char* text, std::uint16_t* output, int capacity,
                          int* output_length) {
  if (text == nullptr || output == nullptr || output_length == nullptr) return -1;
  const std::string_view view(text);
  std::size_t unit_count = 0;
  // The first pass just counts, so that nothing is written when the result does not fit. The
  // second pass decodes the same text and therefore yields the same number of units.
  ForEachCodeUnit(view, [&unit_count](std::uint16_t) { ++unit_count; });
  const std::size_t byte_count = 2 * unit_count;
  // capacity is in bytes. Testing it against 1 first keeps capacity - 1 from going negative and
  // turning into a huge size_t.
  if (capacity < 1 || static_cast<std::size_t>(capacity - 1) < byte_count) return -1;

  std::size_t index = 0;
  ForEachCodeUnit(view, [&](std::uint16_t unit) { output[index++] = unit; });
  *output_length = static_cast<int>(byte_count);
  return 0;
}

int makeSubject(const char* country, const char* state, const char* locality,
                const char* organization, const char* organizational_unit, const char* common_name,
                const char* email, const char* surname, const char* given_name, const char* title,
                unsigned char* output, int* length) {
  // The other nine texts need no test here, since convertASCIIToUnicode refuses a null one.
  if (output == nullptr || length == nullptr || email == nullptr) return -1;
  struct BmpValue {
    unsigned char oid_last;
    int limit_bytes;
    const char* text;
  };
  // In the Name's order; the e-mail address follows them.
  const std::array<BmpValue, 9> values = {{
      {0x06, kBmpLimit, country},
      {0x08, kBmpLimit, state},
      {0x07, kBmpLimit, locality},
      {0x0A, kBmpLimit, organization},
      {0x0B, kShortBmpLimit, organizational_unit},
      {0x03, kBmpLimit, common_name},
      {0x04, kBmpLimit, surname},
      {0x2A, kBmpLimit, given_name},
      {0x0C, kShortBmpLimit, title},
  }};

  RdnWriter rdns;
  for (const BmpValue& value : values) {
    if (!PutBmpRdn(rdns, value.oid_last, value.limit_bytes, value.text)) return -1;
  }
  PutEmailRdn(rdns, email);

  const std::span<const unsigned char> body = rdns.Written();
  const std::size_t body_length = body.size();
  std::array<unsigned char, 4> header{0x30};
  std::size_t header_length = 2;
  // DER demands the shortest length form: a body of 116 gives 30 74, one of 136 gives 30 81 88,
  // and one of 508 gives 30 82 01 FC. Two length bytes are enough because the body never exceeds
  // kLongestRdns.
  if (body_length < 128) {
    header[1] = static_cast<unsigned char>(body_length);
  } else if (body_length < 256) {
    header[1] = 0x81;
    header[2] = static_cast<unsigned char>(body_length);
    header_length = 3;
  } else {
    header[1] = 0x82;
    header[2] = static_cast<unsigned char>(body_length >> 8);
    header[3] = static_cast<unsigned char>(body_length);
    header_length = 4;
  }
  const std::size_t total = header_length + body_length;
  if (*length < 0 || static_cast<std::size_t>(*length) < total) return -1;

  std::memcpy(output, header.data(), header_length);
  std::memcpy(output + header_length, body.data(), body_length);
  *length = static_cast<int>(total);
  return 0;
}
