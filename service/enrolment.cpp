/*
 * Turns a one-time code and a PKCS #10 request into a recorded certificate. IssueCode stores a
 * code with its user and expiry; Enrol later finds that item through the request's challenge
 * password and requires the common name to be the same user. The helpers return nothing for input
 * that departs from the expected layout, and Enrol maps that to an outcome. The code is spent
 * after all checks but before issuing, so a failure to issue still costs the code.
 */
#include "service/enrolment.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <array>

#include "service/bytes.h"
#include "service/rsa_key_ring.h"
#include "service/unique_items.h"

namespace ardo::service {
namespace {

// What a request's subject may name: the ten attributes the certificate
// plug-in writes, and serialNumber, which some request tools add.
constexpr std::array kSubjectAttributes = {NID_countryName,
                                           NID_stateOrProvinceName,
                                           NID_localityName,
                                           NID_organizationName,
                                           NID_organizationalUnitName,
                                           NID_commonName,
                                           NID_pkcs9_emailAddress,
                                           NID_surname,
                                           NID_givenName,
                                           NID_title,
                                           NID_serialNumber};
// Counted in bytes of UTF-8, not in characters: 65 two-byte letters make 130 and are refused.
constexpr int kLongestNameValue = 128;
constexpr std::size_t kLongestRequest = 16 * 1024;

// Null stands for every failure: too long, no memory, or no readable request. The length limit
// comes first and keeps the cast to int in range. The BIO only borrows the bytes of `pem`, which
// outlive it here.
RequestHandle ParseRequest(std::string_view pem) {
  if (pem.size() > kLongestRequest) return nullptr;
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return RequestHandle(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
}

// Types whose bytes can be taken as text unchanged. A BMPString holds two bytes per character and
// is refused here, while subject values are converted by ValueText.
bool IsTextType(int type) {
  return type == V_ASN1_PRINTABLESTRING || type == V_ASN1_UTF8STRING || type == V_ASN1_IA5STRING;
}

// The challenge password's text, when the attributes are exactly one
// challenge password and at most one unstructured name, each with one value.
std::optional<std::string> ChallengePassword(X509_REQ* request) {
  std::optional<std::string> password;
  bool seen_name = false;
  const int count = X509_REQ_get_attr_count(request);
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = X509_REQ_get_attr(request, i);
    const int nid = OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute));
    // An attribute is a set and may hold several values; reading only the first would hide the
    // others.
    if (X509_ATTRIBUTE_count(attribute) != 1) return std::nullopt;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // The type must be checked before asn1_string is read below, as the value is a union.
    if (value == nullptr || !IsTextType(value->type)) return std::nullopt;
    // Only the first challenge password enters this branch. A second one, like a second
    // unstructured name, falls through to the refusal.
    if (nid == NID_pkcs9_challengePassword && !password) {
      const ASN1_STRING* text = value->value.asn1_string;
      // Copied by length, so a zero byte inside the value does not cut the code short.
      password.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
    } else if (nid == NID_pkcs9_unstructuredName && !seen_name) {
      seen_name = true;
    } else {
      return std::nullopt;
    }
  }
  // Still empty when there were no attributes or only an unstructured name; Enrol answers both
  // with kBadAttributes.
  return password;
}

// Text of a name value as UTF-8, whatever its string type (the plug-in
// writes BMPString).
std::optional<std::string> ValueText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // On success OpenSSL allocates the buffer and this function owns it, hence the free after the
  // copy. A negative length leaves nothing to free.
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// The common name, when every attribute of the subject is one we know and
// every value is readable and of reasonable length.
std::optional<std::string> SubjectCommonName(X509_REQ* request) {
  X509_NAME* subject = X509_REQ_get_subject_name(request);
  std::optional<std::string> common_name;
  const int count = X509_NAME_entry_count(subject);
  for (int i = 0; i < count; ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    bool known = false;
    for (int allowed : kSubjectAttributes) known = known || nid == allowed;
    const auto text = ValueText(X509_NAME_ENTRY_get_data(entry));
    // One unlisted attribute refuses the whole subject instead of being skipped. `text` is tested
    // before its size is read.
    if (!known || !text || text->size() > kLongestNameValue) return std::nullopt;
    if (nid == NID_commonName) {
      if (common_name) return std::nullopt;  // two common names: which one is meant?
      common_name = *text;
    }
  }
  // Empty when the subject has no common name, which Enrol treats like an unknown attribute:
  // kBadSubject.
  return common_name;
}

}  // namespace

// The strings are static, so callers must not free them. The return after the switch serves a
// value outside the enumeration.
const char* EnrolmentOutcomeText(EnrolmentOutcome outcome) {
  switch (outcome) {
    case EnrolmentOutcome::kIssued:
      return "issued";
    case EnrolmentOutcome::kMalformed:
      return "not a certification request";
    case EnrolmentOutcome::kBadSignature:
      return "request signature does not verify";
    case EnrolmentOutcome::kBadKey:
      return "key is not RSA 1024 with exponent 65537";
    case EnrolmentOutcome::kBadAttributes:
      return "request attributes are not a challenge password and an unstructured name";
    case EnrolmentOutcome::kBadSubject:
      return "subject does not fit the enrolment code's user";
    case EnrolmentOutcome::kCodeRefused:
      return "enrolment code unknown, used or expired";
    case EnrolmentOutcome::kFailed:
      return "issuing failed";
  }
  return "unknown";
}

std::string Enrolment::IssueCode(std::string_view user) {
  // I, O, 0 and 1 are left out. As 256 is a multiple of 32, each letter comes from exactly 8 byte
  // values and none is favoured; byte 200, for example, gives index 8, 'J'. Sixteen letters carry
  // 80 bits.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 letters
  return IssueUniqueItem(store_, [&] {
    std::string code;
    for (unsigned char byte : RandomBytes(kCodeLength)) code += kAlphabet[byte % 32];
    IssuedItem item{ItemKind::kEnrolmentCode,
                    code,
                    std::string(user),
                    {},
                    clock_() + settings_.code_lifetime_s};
    // The item already holds its own copy of the code, so moving the string here does not empty
    // the stored one.
    return std::pair{std::move(code), std::move(item)};
  });
}

EnrolmentResult Enrolment::Enrol(std::string_view request_pem) {
  // Starts as kMalformed, which the two bare returns below rely on.
  EnrolmentResult result;
  RequestHandle request = ParseRequest(request_pem);
  if (!request) return result;
  // Borrowed from the request: it must not be freed and is valid only while `request` lives.
  EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
  if (key == nullptr) return result;
  // Shows that the sender holds the private key. Errors can come back as negative values, so only
  // 1 counts as verified.
  if (X509_REQ_verify(request.get(), key) != 1) {
    result.outcome = EnrolmentOutcome::kBadSignature;
    return result;
  }
  if (!IsRsa1024With65537(key)) {
    result.outcome = EnrolmentOutcome::kBadKey;
    return result;
  }
  const auto code = ChallengePassword(request.get());
  if (!code) {
    result.outcome = EnrolmentOutcome::kBadAttributes;
    return result;
  }
  // Read here but judged only after the code is found, so a bad subject with an unknown code is
  // reported as kCodeRefused.
  const auto common_name = SubjectCommonName(request.get());
  // One reading of the clock serves the lookup, the spending and the certificate, so the code
  // cannot expire between the first two.
  const std::int64_t now = clock_();
  // Look first, spend only once everything else holds: a request with a
  // wrong subject does not burn the user's code.
  const auto issued = store_.FindItem(ItemKind::kEnrolmentCode, *code, now);
  if (!issued) {
    result.outcome = EnrolmentOutcome::kCodeRefused;
    return result;
  }
  if (!common_name || *common_name != issued->user) {
    result.outcome = EnrolmentOutcome::kBadSubject;
    return result;
  }
  // FindItem spends nothing, so two requests with one code can both get this far; this call
  // decides which goes on.
  if (!store_.ConsumeItem(ItemKind::kEnrolmentCode, *code, now)) {
    result.outcome = EnrolmentOutcome::kCodeRefused;  // spent by a concurrent request
    return result;
  }
  result.user = issued->user;
  // From here on the code is gone, and kFailed means the user needs a new one. A record the store
  // does not take leads to a new serial, at most eight times, while an empty certificate ends the
  // loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t serial = RandomNonZero64();
    const std::string pem = authority_.Issue(request.get(), serial, now, settings_.validity_days);
    if (pem.empty()) break;
    // The certificate is handed out only once it is recorded; one that was not recorded is dropped
    // with its serial.
    if (store_.AddCertificate({serial, result.user, pem, CertificateState::kValid, now})) {
      result.outcome = EnrolmentOutcome::kIssued;
      result.serial = serial;
      result.certificate_pem = pem;
      return result;
    }
  }
  result.outcome = EnrolmentOutcome::kFailed;
  return result;
}

}  // namespace ardo::service
