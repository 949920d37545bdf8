#include "certificate/keychain/certificate_properties.h"

#include <array>
#include <cstring>
#include <span>

#include "certificate/common/codecs.h"

int compareOids(const CSSM_OID* first, const CSSM_OID* second) {
  if (first == nullptr || second == nullptr) return -1;
  if ((first->Data == nullptr && first->Length != 0) ||
      (second->Data == nullptr && second->Length != 0)) {
    return -1;
  }
  if (first->Length != second->Length) return -2;
  if (first->Length != 0 && std::memcmp(first->Data, second->Data, first->Length) != 0) return -3;
  return 0;
}

int createSecCertificate(const char* pem_text, SecCertificateRef* certificate) {
  if (pem_text == nullptr || certificate == nullptr) return -1;
  const char* const begin_marker = std::strstr(pem_text, "BEGIN CERTIFICATE");
  if (begin_marker == nullptr) return -1;
  const char* const begin_line_end = std::strchr(begin_marker, '\n');
  if (begin_line_end == nullptr) return -2;
  const char* const body = begin_line_end + 1;
  const char* const end_marker = std::strstr(body, "END CERTIFICATE");
  if (end_marker == nullptr) return -3;
  // The body ends at the last LF before the end marker that lies after the
  // body's first byte: the marker's whole line stays outside.
  const char* body_end = nullptr;
  for (const char* cursor = end_marker; cursor - 1 > body; --cursor) {
    if (cursor[-1] == '\n') {
      body_end = cursor - 1;
      break;
    }
  }
  if (body_end == nullptr) return -4;

  std::array<char, kCertificateTextBufferBytes> text;
  std::size_t text_length = 0;
  for (const char* cursor = body; cursor < body_end; ++cursor) {
    const char c = *cursor;
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    // A body that does not fit the text buffer is refused, not cut.
    if (text_length == text.size() - 1) return -5;
    text[text_length++] = c;
  }
  text[text_length] = '\0';

  std::array<unsigned char, kCertificateDerBufferBytes> der;
  int der_length = 0;
  if (Base64_Decode(text.data(), static_cast<int>(text_length), der.data(),
                    static_cast<int>(der.size()), &der_length) != 0) {
    return -5;
  }
  const auto services = ardo::keychain::GetKeyStoreServices();
  if (!services) return -6;
  auto made = services->CreateCertificateFromDer(
      std::span<const unsigned char>(der.data(), static_cast<std::size_t>(der_length)));
  if (!made.ok() || !made.value) return -6;
  *certificate = made.value.release();
  return 0;
}

int getCertificateProperity(SecCertificateRef certificate, const CSSM_OID* type,
                            unsigned char* buffer, int* length) {
  if (compareOids(type, &CSSMOID_SerialNumber) == 0) {
    if (certificate == nullptr) return -200;
    const auto serial = certificate->CopyAttribute(ardo::keychain::ItemAttribute::kSerialNumber);
    if (!serial.ok()) return -200;
    const std::size_t count = serial.value.size();
    if (length == nullptr || *length < 0 || count > static_cast<std::size_t>(*length) ||
        (buffer == nullptr && count != 0)) {
      return -2;
    }
    if (count != 0) std::memcpy(buffer, serial.value.data(), count);
    reverseFrame(buffer, static_cast<int>(count));
    *length = static_cast<int>(count);
    return 0;
  }
  if (certificate == nullptr || type == nullptr) return -1;
  for (const ardo::keychain::ParsedName* name : {certificate->Issuer(), certificate->Subject()}) {
    if (name == nullptr) continue;
    for (const auto& rdn : name->rdns) {
      for (const auto& pair : rdn) {
        if (compareOids(&pair.type, type) != 0) continue;
        const std::size_t count = pair.value.Length;
        if (length == nullptr || *length < 0 || count > static_cast<std::size_t>(*length) ||
            (buffer == nullptr && count != 0)) {
          return -2;
        }
        if (count != 0) std::memcpy(buffer, pair.value.Data, count);
        *length = static_cast<int>(count);
        return 0;
      }
    }
  }
  return -1;
}
