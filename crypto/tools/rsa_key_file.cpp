#include "crypto/tools/rsa_key_file.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace rsa_key_file {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
constexpr std::size_t kMaxLineBytes = 80;
constexpr std::size_t kMaxDerBytes = 4096;

// 1.2.840.113549.1.1.1 (rsaEncryption), the whole OID element.
constexpr std::array<std::uint8_t, 11> kRsaEncryptionOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                            0xF7, 0x0D, 0x01, 0x01, 0x01};

std::string KeyName(std::size_t index) {
  return "key " + std::to_string(index + 1) + " (index " + std::to_string(index) + ")";
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict Base64 of the joined body lines: length a multiple of 4, padding
// only at the very end, zero leftover bits.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[group + k];
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
      } else if (padding != 0 || (values[k] = Base64Value(c)) < 0) {
        return std::nullopt;
      }
    }
    const std::uint32_t word = (std::uint32_t(values[0]) << 18) | (std::uint32_t(values[1]) << 12) |
                               (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
    if ((padding == 1 && (word & 0xFF) != 0) || (padding == 2 && (word & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(word >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(word));
  }
  return bytes;
}

// A DER reader over a bounded span: definite, minimal lengths only.
class DerReader {
 public:
  explicit DerReader(std::span<const std::uint8_t> data) : data_(data) {}
  bool AtEnd() const { return position_ == data_.size(); }

  // Reads one element of the given tag; its contents go to *contents.
  bool Element(std::uint8_t tag, std::span<const std::uint8_t>* contents, std::string* error) {
    if (position_ + 2 > data_.size()) return Fail(error, "truncated DER element");
    if (data_[position_] != tag) return Fail(error, "unexpected DER tag");
    std::size_t length = data_[position_ + 1];
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 2) return Fail(error, "unsupported DER length");
      if (position_ + 2 + count > data_.size()) return Fail(error, "truncated DER length");
      length = 0;
      for (std::size_t k = 0; k < count; ++k) length = (length << 8) | data_[position_ + 2 + k];
      if (length < 0x80 || (count == 2 && length < 0x100)) {
        return Fail(error, "DER length not in its shortest form");
      }
      header += count;
    }
    if (length > data_.size() - position_ - header) return Fail(error, "DER element overruns");
    *contents = data_.subspan(position_ + header, length);
    position_ += header + length;
    return true;
  }

 private:
  static bool Fail(std::string* error, const char* message) {
    *error = message;
    return false;
  }
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

// A DER INTEGER's contents as a non-negative big-endian magnitude.
bool PositiveInteger(std::span<const std::uint8_t> contents, std::span<const std::uint8_t>* value,
                     std::string* error) {
  if (contents.empty()) return (*error = "empty INTEGER", false);
  if (contents[0] & 0x80) return (*error = "negative INTEGER", false);
  if (contents.size() > 1 && contents[0] == 0 && !(contents[1] & 0x80)) {
    return (*error = "INTEGER not in its shortest form", false);
  }
  *value = contents[0] == 0 && contents.size() > 1 ? contents.subspan(1) : contents;
  return true;
}

std::size_t BitLength(std::span<const std::uint8_t> magnitude) {
  std::size_t start = 0;
  while (start < magnitude.size() && magnitude[start] == 0) ++start;
  if (start == magnitude.size()) return 0;
  std::size_t bits = 8 * (magnitude.size() - start - 1);
  for (std::uint8_t top = magnitude[start]; top != 0; top >>= 1) ++bits;
  return bits;
}

// Checks one SubjectPublicKeyInfo and takes its modulus and exponent.
bool ParseSubjectPublicKeyInfo(std::span<const std::uint8_t> der, PublicKey* key,
                               std::string* error) {
  std::string der_error;
  std::span<const std::uint8_t> spki, algorithm, bit_string, rsa_key;
  DerReader outer(der);
  if (!outer.Element(0x30, &spki, &der_error) || !outer.AtEnd()) {
    *error = "not a DER SubjectPublicKeyInfo (" +
             (der_error.empty() ? "trailing bytes" : der_error) + ")";
    return false;
  }
  DerReader fields(spki);
  if (!fields.Element(0x30, &algorithm, &der_error) ||
      !fields.Element(0x03, &bit_string, &der_error) || !fields.AtEnd()) {
    *error = "not a DER SubjectPublicKeyInfo (" +
             (der_error.empty() ? "trailing bytes" : der_error) + ")";
    return false;
  }
  // AlgorithmIdentifier: the rsaEncryption OID with NULL parameters.
  const bool rsa_algorithm =
      algorithm.size() == kRsaEncryptionOid.size() + 2 &&
      std::equal(kRsaEncryptionOid.begin(), kRsaEncryptionOid.end(), algorithm.begin()) &&
      algorithm[kRsaEncryptionOid.size()] == 0x05 &&
      algorithm[kRsaEncryptionOid.size() + 1] == 0x00;
  if (!rsa_algorithm) {
    *error = "not an RSA key (algorithm is not rsaEncryption with NULL parameters)";
    return false;
  }
  if (bit_string.empty() || bit_string[0] != 0) {
    *error = "public key BIT STRING has unused bits";
    return false;
  }
  DerReader key_reader(bit_string.subspan(1));
  std::span<const std::uint8_t> modulus_der, exponent_der, modulus, exponent;
  if (!key_reader.Element(0x30, &rsa_key, &der_error) || !key_reader.AtEnd()) {
    *error = "malformed RSAPublicKey (" + (der_error.empty() ? "trailing bytes" : der_error) + ")";
    return false;
  }
  DerReader numbers(rsa_key);
  if (!numbers.Element(0x02, &modulus_der, &der_error) ||
      !numbers.Element(0x02, &exponent_der, &der_error) || !numbers.AtEnd()) {
    *error = "malformed RSAPublicKey (" + (der_error.empty() ? "trailing bytes" : der_error) + ")";
    return false;
  }
  if (!PositiveInteger(modulus_der, &modulus, &der_error)) {
    *error = "modulus: " + der_error;
    return false;
  }
  if (!PositiveInteger(exponent_der, &exponent, &der_error)) {
    *error = "exponent: " + der_error;
    return false;
  }
  const std::size_t bits = BitLength(modulus);
  if (bits != 8 * kModulusBytes) {
    *error = "modulus is " + std::to_string(bits) + " bits, not 1024";
    return false;
  }
  if ((modulus.back() & 1) == 0) {
    *error = "modulus is even";
    return false;
  }
  if (exponent.size() > 4 || (exponent.size() == 4 && exponent[0] != 0) ||
      BitLength(exponent) == 0) {
    *error = "exponent is not 65537";
    return false;
  }
  std::uint32_t value = 0;
  for (std::uint8_t byte : exponent) value = (value << 8) | byte;
  if (value != kExponent) {
    *error = "exponent is " + std::to_string(value) + ", not 65537";
    return false;
  }
  std::copy(modulus.begin(), modulus.end(), key->modulus_big_endian.begin());
  key->exponent = value;
  return true;
}

}  // namespace

ParseResult ParseKeyFile(std::string_view text) {
  ParseResult result;
  auto fail = [&result](std::string message) {
    result.keys.clear();
    result.error = std::move(message);
    return result;
  };
  if (text.size() > kMaxFileBytes) return fail("file is larger than 1 MiB");

  std::size_t line_number = 0;
  bool in_block = false;
  std::string body;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(line_number) + ": ";
    if (line.size() > kMaxLineBytes) return fail(where + "line longer than 80 characters");
    const std::size_t index = result.keys.size();

    if (!in_block) {
      if (line.empty()) continue;
      if (line != kBegin) {
        if (line.starts_with("-----BEGIN ")) {
          return fail(KeyName(index) + ": " + where + std::string(line) +
                      " is not a SubjectPublicKeyInfo block (" + std::string(kBegin) + ")");
        }
        return fail(where + "text outside a " + std::string(kBegin) + " block");
      }
      if (index == kKeyCount) return fail("file holds more than 20 public keys");
      in_block = true;
      body.clear();
      continue;
    }
    if (line == kEnd) {
      in_block = false;
      const auto der = DecodeBase64(body);
      if (!der) return fail(KeyName(index) + ": body is not valid Base64");
      PublicKey key{};
      std::string error;
      if (!ParseSubjectPublicKeyInfo(*der, &key, &error))
        return fail(KeyName(index) + ": " + error);
      for (std::size_t other = 0; other < index; ++other) {
        if (result.keys[other].modulus_big_endian == key.modulus_big_endian) {
          return fail(KeyName(index) + ": modulus repeats that of " + KeyName(other));
        }
      }
      result.keys.push_back(key);
      continue;
    }
    if (line.empty() || line.starts_with("-----")) {
      return fail(KeyName(index) + ": " + where + "unterminated PUBLIC KEY block");
    }
    body.append(line);
    if (body.size() > kMaxDerBytes * 4 / 3 + 4)
      return fail(KeyName(result.keys.size()) + ": block too long");
  }
  if (in_block)
    return fail(KeyName(result.keys.size()) + ": unterminated PUBLIC KEY block at end of file");
  if (result.keys.size() != kKeyCount) {
    return fail("file holds " + std::to_string(result.keys.size()) +
                " public keys; exactly 20 are needed");
  }
  return result;
}

std::string TableSource(const std::vector<PublicKey>& keys, std::string_view source_name) {
  std::string out;
  out += "// Generated at build time from " + std::string(source_name) +
         " by rsa_key_table_generator: do not edit.\n";
  out += "#include \"crypto/rsa_key_table.h\"\n\n";
  out += "static_assert(RSA_KEY_COUNT == " + std::to_string(keys.size()) + ");\n\n";
  out += "// Each modulus least significant byte first.\n";
  out += "const std::array<unsigned char, RSA_KEY_COUNT * RSA_MODULUS_BYTES> g_rsa_n = {\n";
  char hex[8];
  for (std::size_t k = 0; k < keys.size(); ++k) {
    out += "    // index " + std::to_string(k) + "\n";
    for (std::size_t i = 0; i < kModulusBytes; ++i) {
      if (i % 12 == 0) out += "   ";
      std::snprintf(hex, sizeof(hex), " 0x%02x,",
                    keys[k].modulus_big_endian[kModulusBytes - 1 - i]);
      out += hex;
      if (i % 12 == 11 || i + 1 == kModulusBytes) out += "\n";
    }
  }
  out += "};\n\nconst std::array<std::uint32_t, RSA_KEY_COUNT> g_rsa_e = {\n";
  for (const PublicKey& key : keys) out += "    " + std::to_string(key.exponent) + "u,\n";
  out += "};\n";
  return out;
}

}  // namespace rsa_key_file
