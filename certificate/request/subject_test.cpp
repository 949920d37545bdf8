/*
 * Checks the UTF-8 conversion and the encoded Name against exact bytes, against sizes worked out
 * by hand and through OpenSSL's parser. The conversion tests mostly go through Units, and the Name
 * tests through Encode, which surrounds each makeSubject call with guard bytes so that a stray
 * write fails whichever test made it. RdnAt then cuts single RDNs out of the result by following
 * their lengths. Values are set in makeSubject's parameter order but read back in the Name's
 * order, where the e-mail address moves from index 6 to position 9.
 */
#include "certificate/request/subject.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The ten values in makeSubject's parameter order: C ST L O OU CN E SN G T.
struct Values {
  std::array<std::string, 10> text;
};

// length is what makeSubject left in *length, on failure too, so a test can see that it did not
// change; name is empty on failure.
struct Encoded {
  int result;
  int length;
  Bytes name;
};

constexpr unsigned char kGuard = 0xEE;

// Runs makeSubject into a buffer of capacity bytes plus guards.
Encoded Encode(const Values& values, int capacity = 512) {
  // The 8 extra bytes lie beyond the capacity makeSubject is told of, so they must keep their
  // guard value in every case.
  Bytes output(static_cast<std::size_t>(capacity) + 8, kGuard);
  int length = capacity;
  const auto& t = values.text;
  const int result = makeSubject(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(),
                                 t[4].c_str(), t[5].c_str(), t[6].c_str(), t[7].c_str(),
                                 t[8].c_str(), t[9].c_str(), output.data(), &length);
  // After a failure this is 0, so the loop below requires the whole buffer to be untouched.
  const std::size_t written = result == 0 ? static_cast<std::size_t>(length) : 0;
  for (std::size_t i = written; i < output.size(); ++i) {
    EXPECT_EQ(output[i], kGuard) << "byte " << i << " written beyond the Name";
  }
  return {result, length, Bytes(output.begin(), output.begin() + static_cast<long>(written))};
}

std::vector<std::uint16_t> Units(const char* text) {
  // The capacity passed is 128 bytes, and one byte must stay spare, so texts of up to 63 code
  // units fit.
  std::array<std::uint16_t, 64> output{};
  // If the conversion fails, length stays -1 and -1 / 2 is 0, so the result is an empty vector and
  // not a bad range.
  int length = -1;
  EXPECT_EQ(convertASCIIToUnicode(text, output.data(), sizeof(output), &length), 0) << text;
  return {output.begin(), output.begin() + length / 2};
}

Bytes EmptyBmpRdn(unsigned char oid_last) {
  // With no content the SET length is 0 + 9 and the SEQUENCE length 0 + 7, 11 bytes in all.
  return {0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, oid_last, 0x1E, 0x00};
}

// The longer OID makes the lengths 0 + 15 and 0 + 13, 17 bytes in all.
const Bytes kEmptyEmailRdn = {0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48,
                              0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01, 0x16, 0x00};

// The RDN at the Name's position (0-based).
Bytes RdnAt(const Bytes& name, std::size_t position) {
  // Skips the outer header: 2 bytes in the short form, plus the count in the low bits of 0x81 or
  // 0x82 otherwise. The name must come from a successful call and hold an RDN at position.
  std::size_t offset = 2 + (name[1] & 0x80 ? name[1] & 0x7Fu : 0u);
  // One step is the tag, the length byte and the content; this works because an RDN's length
  // always fits in one byte.
  for (std::size_t i = 0; i < position; ++i) offset += 2u + name[offset + 1];
  return Bytes(name.begin() + static_cast<long>(offset),
               name.begin() + static_cast<long>(offset + 2u + name[offset + 1]));
}

TEST(ConvertAsciiToUnicode, DecodesUtf8IntoCodeUnits) {
  EXPECT_EQ(Units(""), std::vector<std::uint16_t>{});
  EXPECT_EQ(Units("CN"), (std::vector<std::uint16_t>{0x43, 0x4E}));
  EXPECT_EQ(Units("\xC3\xA9"), std::vector<std::uint16_t>{0x00E9});
  EXPECT_EQ(Units("\xE2\x82\xAC"), std::vector<std::uint16_t>{0x20AC});
  // The highest code point that still takes one unit; the next one up would need a pair.
  EXPECT_EQ(Units("\xEF\xBF\xBF"), std::vector<std::uint16_t>{0xFFFF});
  EXPECT_EQ(Units("\xF0\x9F\x98\x80"), (std::vector<std::uint16_t>{0xD83D, 0xDE00}));
  // The highest code point of all: 10FFFF - 10000 = FFFFF, so both halves carry 3FF and reach the
  // ends of their ranges.
  EXPECT_EQ(Units("\xF4\x8F\xBF\xBF"), (std::vector<std::uint16_t>{0xDBFF, 0xDFFF}));
}

TEST(ConvertAsciiToUnicode, EachByteOutsideAWellFormedSequenceBecomesFffd) {
  constexpr std::uint16_t R = 0xFFFD;
  // A hex escape takes in every hex digit that follows it, so the plain character after "\xE2\x82"
  // has to be one like x, not a letter from a to f.
  const std::array<std::pair<const char*, std::vector<std::uint16_t>>, 11> cases = {{
      {"\xC3", {R}},                       // cut inside a character
      {"a\xE2\x82", {0x61, R, R}},         // cut at the end of the value
      {"\xE2\x82x", {R, R, 0x78}},         // resumes at the next byte
      {"\x80\xBF", {R, R}},                // stray continuation bytes
      {"\xC0\xAF", {R, R}},                // overlong "/"
      {"\xE0\x80\xAF", {R, R, R}},         // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}},  // overlong, four bytes
      {"\xED\xA0\x80", {R, R, R}},         // an encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
      {"\xFF\xC3\xA9", {R, 0xE9}},
  }};
  for (const auto& [text, expected] : cases) EXPECT_EQ(Units(text), expected) << text;
}

TEST(ConvertAsciiToUnicode, NeedsCapacityBeyondTheUnits) {
  std::array<std::uint16_t, 4> output{0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  int length = -7;
  // "abc" needs 6 bytes, and capacity - 1 must reach that, so 6 is refused and 7 is the smallest
  // that works.
  EXPECT_EQ(convertASCIIToUnicode("abc", output.data(), 6, &length), -1);
  EXPECT_EQ(length, -7);
  EXPECT_EQ(output[0], 0xAAAA);
  EXPECT_EQ(convertASCIIToUnicode("abc", output.data(), 7, &length), 0);
  EXPECT_EQ(length, 6);
  // The unit after the text keeps its old value, which shows that no terminator is written.
  EXPECT_EQ(output[3], 0xAAAA);
  EXPECT_EQ(convertASCIIToUnicode(nullptr, output.data(), 8, &length), -1);
}

TEST(MakeSubject, AllEmptyValuesGiveTheShortestName) {
  const Encoded encoded = Encode({});
  ASSERT_EQ(encoded.result, 0);
  // Nine empty BMPString RDNs of 11 bytes and the e-mail RDN of 17 make 116, or 0x74; the 2-byte
  // header brings the total to 118.
  Bytes expected = {0x30, 0x74};
  for (unsigned char oid : {0x06, 0x08, 0x07, 0x0A, 0x0B, 0x03, 0x04, 0x2A, 0x0C}) {
    const Bytes rdn = EmptyBmpRdn(oid);
    expected.insert(expected.end(), rdn.begin(), rdn.end());
  }
  expected.insert(expected.end(), kEmptyEmailRdn.begin(), kEmptyEmailRdn.end());
  EXPECT_EQ(encoded.length, 118);
  EXPECT_EQ(encoded.name, expected);
}

TEST(MakeSubject, WorkedExamplesAndOrder) {
  Values values;
  // This is the country code at index 0, not the common name. Its two characters take 4 bytes, so
  // the lengths are 0x0D and 0x0B.
  values.text[0] = "CN";
  values.text[6] = "xyz";
  const Encoded encoded = Encode(values);
  ASSERT_EQ(encoded.result, 0);
  EXPECT_EQ(RdnAt(encoded.name, 0), (Bytes{0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04, 0x06,
                                           0x1E, 0x04, 0x00, 0x43, 0x00, 0x4E}));
  EXPECT_EQ(RdnAt(encoded.name, 8), EmptyBmpRdn(0x0C));  // the title
  // The e-mail address, the seventh value, is the Name's last RDN.
  EXPECT_EQ(RdnAt(encoded.name, 9),
            (Bytes{0x31, 0x12, 0x30, 0x10, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                   0xF7, 0x0D, 0x01, 0x09, 0x01, 0x16, 0x03, 0x78, 0x79, 0x7A}));
  // The country adds 4 bytes and the address 3. The body is then 123, still below 128, so the
  // header stays at 2 bytes.
  EXPECT_EQ(encoded.length, 118 + 4 + 3);

  Values accented;
  accented.text[5] = "\xC3\xA9";
  EXPECT_EQ(RdnAt(Encode(accented).name, 5),
            (Bytes{0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x1E, 0x02, 0x00, 0xE9}));
}

TEST(MakeSubject, CutsValuesToTheirLimits) {
  Values values;
  values.text[4] = std::string(30, 'u');   // OU: 24 characters
  values.text[9] = std::string(25, 't');   // T: 24 characters
  values.text[5] = std::string(60, 'c');   // CN: 48 characters
  values.text[6] = std::string(120, 'e');  // E: 96 bytes
  const Encoded encoded = Encode(values, 1024);
  ASSERT_EQ(encoded.result, 0);
  // The body is 116 + 48 + 96 + 48 + 96 = 404, which needs two length bytes; the walk below relies
  // on that when it starts at offset 4.
  ASSERT_EQ(encoded.name[1], 0x82);
  // Walk the RDNs after the 4-byte header; the string length sits at offset
  // 10 of a BMPString RDN and 16 of the e-mail address's.
  std::vector<int> content_lengths;
  for (std::size_t offset = 4; offset < encoded.name.size();
       offset += 2u + encoded.name[offset + 1]) {
    // Nine lengths already collected means that this is the tenth RDN, the e-mail address.
    const bool email = content_lengths.size() == 9;
    content_lengths.push_back(encoded.name[offset + (email ? 16 : 10)]);
  }
  EXPECT_EQ(content_lengths, (std::vector<int>{0, 0, 0, 0, 48, 96, 0, 0, 48, 96}));

  // A cut never splits a surrogate pair.
  Values astral;
  // 23 letters and a pair are 25 units. The cut at 24 would fall inside the pair, so 23 units
  // remain, or 46 bytes.
  astral.text[4] = std::string(23, 'a') + "\xF0\x9F\x98\x80";
  const Bytes ou = RdnAt(Encode(astral).name, 4);
  EXPECT_EQ(ou[10], 46);
  EXPECT_EQ(ou.size(), 11u + 46u);
  // One letter fewer gives exactly 24 units: nothing is cut, and the pair must survive at the end.
  astral.text[4] = std::string(22, 'a') + "\xF0\x9F\x98\x80";
  const Bytes whole = RdnAt(Encode(astral).name, 4);
  EXPECT_EQ(whole[10], 48);
  EXPECT_EQ((Bytes{whole.end() - 4, whole.end()}), (Bytes{0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(MakeSubject, LengthFormsAndTheCapacityBoundary) {
  Values medium;
  // The body of 136 is past 127 but below 256, so the header takes 3 bytes and the total is 139.
  medium.text[5] = std::string(10, 'c');  // L = 116 + 20
  const Encoded short_form = Encode(medium);
  ASSERT_EQ(short_form.result, 0);
  EXPECT_EQ((Bytes{short_form.name.begin(), short_form.name.begin() + 3}),
            (Bytes{0x30, 0x81, 136}));
  EXPECT_EQ(short_form.length, 139);

  // L = 116 + 96 (e-mail) + 2 * 148 = 508: the 512-byte buffer exactly.
  Values largest;
  // The four BMPString values have 48 + 48 + 48 + 4 = 148 characters of 2 bytes each. With the
  // 4-byte header, 508 becomes 512.
  largest.text[0] = std::string(48, 'a');
  largest.text[1] = std::string(48, 'b');
  largest.text[2] = std::string(48, 'c');
  largest.text[3] = std::string(4, 'd');
  largest.text[6] = std::string(96, 'e');
  const Encoded fits = Encode(largest, 512);
  ASSERT_EQ(fits.result, 0);
  EXPECT_EQ(fits.length, 512);
  EXPECT_EQ((Bytes{fits.name.begin(), fits.name.begin() + 4}), (Bytes{0x30, 0x82, 0x01, 0xFC}));

  // L = 116 + 95 + 2 * 149 = 509: nothing written, length unchanged.
  largest.text[3] = std::string(5, 'd');
  largest.text[6] = std::string(95, 'e');
  const Encoded too_long = Encode(largest, 512);
  EXPECT_EQ(too_long.result, -1);
  EXPECT_EQ(too_long.length, 512);
  // The same values succeed with one more byte, so the refusal above was due to the capacity
  // alone.
  EXPECT_EQ(Encode(largest, 513).length, 513);
}

TEST(MakeSubject, ValuesBeyondTheConversionScratchFail) {
  Values values;
  // 199 units take 398 bytes, within the 399 the 400-byte scratch allows; 200 units take 400 and
  // fail, although the Name would keep just 48 of them.
  values.text[1] = std::string(199, 's');
  EXPECT_EQ(Encode(values).result, 0);
  values.text[1] = std::string(200, 's');
  EXPECT_EQ(Encode(values).result, -1);
  int length = 512;
  unsigned char output[512];
  // The null is the common name, which reaches the conversion and is refused there.
  EXPECT_EQ(makeSubject("", "", "", "", "", nullptr, "", "", "", "", output, &length), -1);
}

// --- OpenSSL reads the Name back ---

struct NameDeleter {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};

std::string EntryText(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 copy and the caller has to free it, so the text is copied into the
  // string by its length before the buffer is released.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  // This text equals none of the expected values, so a failed conversion shows up as a mismatch in
  // the calling test.
  if (length < 0) return "<unreadable>";
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

TEST(MakeSubject, OpenSslParsesTheTenAttributes) {
  Values values;
  values.text = {"CN",
                 "Zhejiang",
                 "Hangzhou",
                 "Ardo \xC3\xA9quipe",
                 "Payments",
                 "Alice",
                 "alice@ardo.example",
                 "Smith",
                 "Alice",
                 "Engineer \xE2\x82\xAC"};
  // 48 characters are the most a common name keeps, so the second round reads back a value at its
  // limit and still finds it whole.
  for (const std::string& long_cn : {std::string("Alice"), std::string(48, 'c')}) {
    values.text[5] = long_cn;
    const Encoded encoded = Encode(values);
    ASSERT_EQ(encoded.result, 0);
    // d2i_X509_NAME moves cursor past the bytes it has parsed. Finding it at the end of the Name
    // afterwards proves that the outer length covers everything, with nothing left over.
    const unsigned char* cursor = encoded.name.data();
    std::unique_ptr<X509_NAME, NameDeleter> name(
        d2i_X509_NAME(nullptr, &cursor, static_cast<long>(encoded.name.size())));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(cursor, encoded.name.data() + encoded.name.size());
    ASSERT_EQ(X509_NAME_entry_count(name.get()), 10);

    struct Expected {
      int nid;
      int type;
      // Index into values.text, which is in parameter order while the rows follow the Name; hence
      // 7, 8, 9 and then 6 at the end.
      std::size_t value;
    };
    const std::array<Expected, 10> expected = {{
        {NID_countryName, V_ASN1_BMPSTRING, 0},
        {NID_stateOrProvinceName, V_ASN1_BMPSTRING, 1},
        {NID_localityName, V_ASN1_BMPSTRING, 2},
        {NID_organizationName, V_ASN1_BMPSTRING, 3},
        {NID_organizationalUnitName, V_ASN1_BMPSTRING, 4},
        {NID_commonName, V_ASN1_BMPSTRING, 5},
        {NID_surname, V_ASN1_BMPSTRING, 7},
        {NID_givenName, V_ASN1_BMPSTRING, 8},
        {NID_title, V_ASN1_BMPSTRING, 9},
        {NID_pkcs9_emailAddress, V_ASN1_IA5STRING, 6},
    }};
    for (int i = 0; i < 10; ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
      const Expected& want = expected[static_cast<std::size_t>(i)];
      EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), want.nid) << i;
      EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(entry)), want.type) << i;
      // EntryText turns the stored string back into UTF-8, so the accented letter and the euro
      // sign must come through both conversions unchanged.
      EXPECT_EQ(EntryText(entry), values.text[want.value]) << i;
      EXPECT_EQ(X509_NAME_ENTRY_set(entry), i) << "one attribute per RDN";
    }
  }
}

}  // namespace
