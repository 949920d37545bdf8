// Certificates of an NSS store, and certificates parsed from DER alone.
#include <secasn1.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {
namespace {

// Splits a DER value (tag, length, content) as NSS keeps a name's value.
bool SplitDerValue(const SECItem& value, unsigned char& tag, CSSM_DATA& content) {
  const auto bytes = BytesOf(value);
  if (bytes.size() < 2) return false;
  tag = bytes[0];
  std::size_t length = bytes[1];
  std::size_t offset = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || bytes.size() < offset + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[offset + i];
    offset += count;
  }
  if (bytes.size() - offset != length) return false;
  content = CSSM_DATA{length, bytes.data() + offset};
  return true;
}

}  // namespace

ParsedName ParseName(const CERTName& name) {
  ParsedName parsed;
  for (CERTRDN** rdn = name.rdns; rdn != nullptr && *rdn != nullptr; ++rdn) {
    keychain::RelativeDistinguishedName pairs;
    for (CERTAVA** ava = (*rdn)->avas; ava != nullptr && *ava != nullptr; ++ava) {
      keychain::NameTypeValue pair;
      pair.type = CSSM_OID{(*ava)->type.len, (*ava)->type.data};
      if (SplitDerValue((*ava)->value, pair.string_tag, pair.value)) pairs.push_back(pair);
    }
    parsed.rdns.push_back(std::move(pairs));
  }
  return parsed;
}

std::optional<DecodedCertificate> DecodeCertificate(std::span<const unsigned char> der) {
  DecodedCertificate decoded;
  decoded.arena.reset(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  if (!decoded.arena) return std::nullopt;
  auto* const certificate = PORT_ArenaZNew(decoded.arena.get(), CERTCertificate);
  if (certificate == nullptr) return std::nullopt;
  certificate->arena = decoded.arena.get();
  // The decoded fields point into the DER, so it lives in the arena too.
  const SECItem source = ItemOver(der);
  if (SECITEM_CopyItem(decoded.arena.get(), &certificate->derCert, &source) != SECSuccess ||
      SEC_QuickDERDecodeItem(decoded.arena.get(), certificate,
                             SEC_ASN1_GET(SEC_SignedCertificateTemplate),
                             &certificate->derCert) != SECSuccess) {
    return std::nullopt;
  }
  decoded.certificate = certificate;
  return decoded;
}

NssCertificate::NssCertificate(std::shared_ptr<NssLibrary> library,
                               std::shared_ptr<StoreState> store, DecodedCertificate decoded)
    : m_library(std::move(library)),
      m_store(std::move(store)),
      m_arena(std::move(decoded.arena)),
      m_certificate(decoded.certificate),
      m_issuer(ParseName(m_certificate->issuer)),
      m_subject(ParseName(m_certificate->subject)) {}

std::unique_ptr<KeyStoreKey> NssCertificate::CopyPublicKey() const {
  const SECItem& bits = m_certificate->subjectPublicKeyInfo.subjectPublicKey;
  if (bits.data == nullptr || bits.len == 0) return nullptr;
  // A decoded BIT STRING: len counts bits, data starts after the unused-bits byte.
  const std::span<const unsigned char> bytes(bits.data, (bits.len + 7) / 8);
  std::uint32_t size_bits = 0;
  if (const UniquePublicKey key(SECKEY_ExtractPublicKey(&m_certificate->subjectPublicKeyInfo));
      key) {
    size_bits = SECKEY_PublicKeyStrengthInBits(key.get());
  }
  return keychain::MakeRawPublicKey(bytes, size_bits);
}

KeyStoreStatus NssCertificate::VerifySignedBy(const KeyStoreCertificate& issuer) const {
  // The issuer may come from any store or parse: its DER gives its key.
  const std::optional<DecodedCertificate> decoded = DecodeCertificate(issuer.Der());
  if (!decoded) return KeyStoreStatus::kNotAccepted;
  const UniquePublicKey key(SECKEY_ExtractPublicKey(&decoded->certificate->subjectPublicKeyInfo));
  if (!key) return KeyStoreStatus::kNotAccepted;
  // The signature over the signed part alone: no trust database, no dates.
  return CERT_VerifySignedDataWithPublicKey(&m_certificate->signatureWrap, key.get(), nullptr) ==
                 SECSuccess
             ? KeyStoreStatus::kOk
             : KeyStoreStatus::kNotAccepted;
}

KeyStoreResult<Bytes> NssCertificate::CopyAttribute(ItemAttribute attribute) const {
  if (!m_store) return {KeyStoreStatus::kNotInStore, {}};
  if (attribute != ItemAttribute::kSerialNumber) return {KeyStoreStatus::kNotFound, {}};
  // The serial INTEGER's content bytes, leading 00 included.
  const auto bytes = BytesOf(m_certificate->serialNumber);
  return {KeyStoreStatus::kOk, Bytes(bytes.begin(), bytes.end())};
}

KeyStoreStatus NssCertificate::ModifyAttribute(ItemAttribute, std::span<const unsigned char>) {
  return m_store ? KeyStoreStatus::kNotAccepted : KeyStoreStatus::kNotInStore;
}

// Removes the certificate from this store only: SEC_DeletePermCertificate
// would remove it from every NSS database of the process that holds it.
KeyStoreStatus NssCertificate::Delete() {
  if (!m_store) return KeyStoreStatus::kNotInStore;
  bool deleted = false;
  for (PK11SlotInfo* const slot : m_store->CertificateSlots()) {
    TokenSession session(slot);
    // Two processes importing at once can leave two copies: remove them all.
    const auto found = FindStoredCertificates(session, *m_certificate);
    if (!found) {
      if (m_store->IsTokenSlot(slot)) m_store->ReportTokenFailure("delete a certificate");
      return KeyStoreStatus::kFailed;
    }
    for (const CK_OBJECT_HANDLE handle : *found) {
      if (session.Destroy(handle) != CKR_OK) {
        if (m_store->IsTokenSlot(slot)) m_store->ReportTokenFailure("delete a certificate");
        return KeyStoreStatus::kFailed;
      }
      deleted = true;
    }
  }
  return deleted ? KeyStoreStatus::kOk : KeyStoreStatus::kNotFound;
}

Bytes DerInteger(std::span<const unsigned char> content) {
  Bytes integer{0x02};
  const std::size_t length = content.size();
  if (length < 0x80) {
    integer.push_back(static_cast<unsigned char>(length));
  } else {
    Bytes length_bytes;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
      length_bytes.insert(length_bytes.begin(), static_cast<unsigned char>(rest));
    }
    integer.push_back(static_cast<unsigned char>(0x80 | length_bytes.size()));
    integer.insert(integer.end(), length_bytes.begin(), length_bytes.end());
  }
  integer.insert(integer.end(), content.begin(), content.end());
  return integer;
}

std::optional<std::vector<CK_OBJECT_HANDLE>> FindStoredCertificates(
    TokenSession& session, const CERTCertificate& certificate) {
  // The serial number as NSS stores it: its INTEGER re-encoded without the
  // zero bytes that do not keep it positive.
  auto serial = BytesOf(certificate.serialNumber);
  while (serial.size() > 1 && serial[0] == 0 && (serial[1] & 0x80) == 0) serial = serial.subspan(1);
  const Bytes integer = DerInteger(serial);
  CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
  const std::array<CK_ATTRIBUTE, 3> search{{
      {CKA_CLASS, &certificate_class, sizeof certificate_class},
      {CKA_ISSUER, certificate.derIssuer.data, certificate.derIssuer.len},
      {CKA_SERIAL_NUMBER, const_cast<unsigned char*>(integer.data()), integer.size()},
  }};
  auto found = session.Find(search);
  if (!found) return std::nullopt;
  const auto der = BytesOf(certificate.derCert);
  std::vector<CK_OBJECT_HANDLE> same;
  for (const CK_OBJECT_HANDLE handle : *found) {
    const auto value = session.Read(handle, CKA_VALUE);
    if (value.answer == CKR_OK &&
        std::equal(value.value.begin(), value.value.end(), der.begin(), der.end())) {
      same.push_back(handle);
    }
  }
  return same;
}

// NSS wants one nickname for all certificates of a subject and different
// nicknames for different subjects: derive it from the subject's DER.
std::string NicknameFor(const CERTCertificate& certificate) {
  std::string nickname;
  if (char* common_name = CERT_GetCommonName(&certificate.subject); common_name != nullptr) {
    for (const char* c = common_name; *c != '\0' && nickname.size() < 40; ++c) {
      if (*c >= 0x20 && *c < 0x7F) nickname.push_back(*c);
    }
    PORT_Free(common_name);
  }
  if (nickname.empty()) nickname = "certificate";
  std::array<unsigned char, 32> digest{};
  SECItem subject = certificate.derSubject;
  if (PK11_HashBuf(SEC_OID_SHA256, digest.data(), subject.data,
                   static_cast<PRInt32>(subject.len)) == SECSuccess) {
    nickname += " #";
    char hex[3];
    for (std::size_t i = 0; i < 6; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", digest[i]);
      nickname += hex;
    }
  }
  return nickname;
}

}  // namespace ardo::nss
