/*
 * Finds the first common name in a certificate's subject and turns it into UTF-8 text.
 * SubjectCommonName walks the name in stored order and gives the match to ToUtf8, which picks the
 * decoding by string tag; FromWide handles the two-byte and four-byte types.
 */
#include "certificate/service/subject_common_name.h"

#include <cstddef>
#include <cstdint>

#include "certificate/keychain/certificate_properties.h"
#include "certificate/keychain/cssm_types.h"

namespace ardo::certificate {
namespace {

// ASN.1 universal tag numbers, matched against the tag kept beside each name value.
constexpr unsigned char kUtf8String = 0x0C;
constexpr unsigned char kT61String = 0x14;
constexpr unsigned char kUniversalString = 0x1C;
constexpr unsigned char kBmpString = 0x1E;
constexpr char32_t kReplacement = 0xFFFD;

// Surrogates and values above 0x10FFFF are replaced first, since UTF-8 cannot carry them. As an
// example, 0xE9 takes the two-byte branch and gives C3 A9.
void AppendUtf8(char32_t c, std::string& out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Big-endian UTF-16 (surrogate pairs joined) or UTF-32.
std::string FromWide(const unsigned char* data, std::size_t length, std::size_t unit) {
  std::string out;
  std::size_t i = 0;
  for (; i + unit <= length; i += unit) {
    char32_t c = 0;
    for (std::size_t k = 0; k < unit; ++k) c = (c << 8) | data[i + k];
    // A high surrogate is joined only when a whole low surrogate follows. Otherwise it goes to
    // AppendUtf8 alone, becomes U+FFFD, and the next unit is read on its own.
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 4 <= length) {
      const char32_t low = (char32_t{data[i + 2]} << 8) | data[i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of 2 skips the
        // low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(c, out);
  }
  if (i < length) AppendUtf8(kReplacement, out);  // a cut code unit
  return out;
}

std::string ToUtf8(unsigned char tag, const unsigned char* data, std::size_t length) {
  switch (tag) {
    case kBmpString:
      return FromWide(data, length, 2);
    case kUniversalString:
      return FromWide(data, length, 4);
    case kUtf8String:
      return {reinterpret_cast<const char*>(data), length};
    default: {
      // PrintableString and IA5String are ASCII; T61String read as Latin-1.
      std::string out;
      for (std::size_t i = 0; i < length; ++i) {
        // Latin-1 bytes equal their code points, so 0xE9 is kept for a T61String but becomes
        // U+FFFD under the other tags handled here.
        AppendUtf8(tag == kT61String || data[i] < 0x80 ? char32_t{data[i]} : kReplacement, out);
      }
      return out;
    }
  }
}

}  // namespace

std::string SubjectCommonName(const keychain::KeyStoreCertificate& certificate) {
  const keychain::ParsedName* subject = certificate.Subject();
  if (subject == nullptr) return "";
  for (const auto& rdn : subject->rdns) {
    for (const auto& pair : rdn) {
      if (compareOids(&pair.type, &CSSMOID_CommonName) != 0) continue;
      // The first common name settles the result even without data; later ones are not tried.
      if (pair.value.Data == nullptr) return "";
      return ToUtf8(pair.string_tag, pair.value.Data, pair.value.Length);
    }
  }
  return "";
}

}  // namespace ardo::certificate
