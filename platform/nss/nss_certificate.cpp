// Certificates of an NSS store, and certificates parsed from DER alone.
#include <prerror.h>
#include <secasn1.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    Pkcs11Session session(slot);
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

// ------------------------------------------------------------ searches ----

namespace {

// In the store's order (ascending DER), each certificate once.
StoreItems CertificateItems(const std::shared_ptr<StoreState>& state,
                            std::vector<DecodedCertificate> certificates) {
  std::sort(certificates.begin(), certificates.end(), [](const auto& a, const auto& b) {
    return LessBytes(BytesOf(a.certificate->derCert), BytesOf(b.certificate->derCert));
  });
  certificates.erase(std::unique(certificates.begin(), certificates.end(),
                                 [](const auto& a, const auto& b) {
                                   return SECITEM_ItemsAreEqual(&a.certificate->derCert,
                                                                &b.certificate->derCert);
                                 }),
                     certificates.end());
  StoreItems items;
  items.reserve(certificates.size());
  for (auto& certificate : certificates) {
    items.push_back(
        std::make_unique<NssCertificate>(state->library, state, std::move(certificate)));
  }
  return items;
}

bool HasNameText(const ParsedName& name, const Bytes& type, const std::string& text) {
  for (const auto& rdn : name.rdns) {
    for (const auto& pair : rdn) {
      if (pair.type.Length != type.size() ||
          (pair.type.Length != 0 && std::memcmp(pair.type.Data, type.data(), type.size()) != 0)) {
        continue;
      }
      const std::size_t length = pair.value.Length;
      const auto* const value = pair.value.Data;
      const std::size_t text_length =
          value == nullptr ? 0 : std::find(value, value + length, 0) - value;
      if (text_length == text.size() &&
          (text_length == 0 || std::memcmp(value, text.data(), text_length) == 0)) {
        return true;
      }
    }
  }
  return false;
}

// Private keys labelled exactly so, with or without a terminating zero

}  // namespace

KeyStoreResult<StoreItems> CopyStoredCertificates(const std::shared_ptr<StoreState>& state) {
  // Each certificate slot's own certificate objects, read from it now, not
  // NSS's certificate list: that list would serve certificates from NSS's
  // cache (which may still hold one this or another process has removed)
  // and looks each one up again (nickname, trust) at several database
  // queries apiece. Here each object costs one query for its DER.
  std::vector<DecodedCertificate> certificates;
  for (PK11SlotInfo* const slot : state->CertificateSlots()) {
    PORT_SetError(0);
    const UniqueGenericObjects objects(PK11_FindGenericObjects(slot, CKO_CERTIFICATE));
    // No list: either no certificates or a failed search, which sets an error.
    if (!objects && PR_GetError() != 0) return state->SearchFailed(slot);
    for (PK11GenericObject* object = objects.get(); object != nullptr;
         object = PK11_GetNextGenericObject(object)) {
      OwnedItemData der;
      if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, CKA_VALUE, der.get()) != SECSuccess ||
          der.item().len == 0) {
        continue;
      }
      auto decoded = DecodeCertificate(BytesOf(der.item()));
      if (decoded) certificates.push_back(std::move(*decoded));
    }
  }
  return {KeyStoreStatus::kOk, CertificateItems(state, std::move(certificates))};
}

// Certificates whose stored serial number (CKA_SERIAL_NUMBER, the DER
// INTEGER NSS re-encodes from the certificate without redundant leading
// zero bytes) denotes the asked number: its minimal bytes, or those after
// one 00 (a positive number with its high bit set).
KeyStoreResult<StoreItems> CertificatesBySerialNumber(const std::shared_ptr<StoreState>& state,
                                                      const Bytes& least_significant_first) {
  Bytes magnitude(least_significant_first.rbegin(), least_significant_first.rend());
  const auto first_nonzero = std::find_if(magnitude.begin(), magnitude.end(),
                                          [](unsigned char byte) { return byte != 0; });
  magnitude.erase(magnitude.begin(), first_nonzero);
  std::vector<Bytes> contents{magnitude};
  Bytes with_zero{0};
  with_zero.insert(with_zero.end(), magnitude.begin(), magnitude.end());
  contents.push_back(std::move(with_zero));

  std::vector<DecodedCertificate> certificates;
  for (PK11SlotInfo* const slot : state->CertificateSlots()) {
    Pkcs11Session session(slot);
    for (const Bytes& content : contents) {
      const Bytes integer = DerInteger(content);
      CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
      const std::array<CK_ATTRIBUTE, 2> search{{
          {CKA_CLASS, &certificate_class, sizeof certificate_class},
          {CKA_SERIAL_NUMBER, const_cast<unsigned char*>(integer.data()), integer.size()},
      }};
      const auto found = session.Find(search);
      if (!found) return state->SearchFailed(slot);
      for (const CK_OBJECT_HANDLE handle : *found) {
        const auto der = session.Read(handle, CKA_VALUE);
        // Gone since the search (another process deleted it): not listed.
        if (der.answer != CKR_OK || der.value.empty()) continue;
        if (auto decoded = DecodeCertificate(der.value); decoded) {
          certificates.push_back(std::move(*decoded));
        }
      }
    }
  }
  return {KeyStoreStatus::kOk, CertificateItems(state, std::move(certificates))};
}

// Certificates with a name attribute of the type whose value, up to its
// first zero byte, is the text. A name's parts cannot be searched by
// template (CKA_ISSUER and CKA_SUBJECT hold whole names), so the store's
// certificates are listed by handle (one query) and each one's DER is read
// once per process and kept; a listed handle not seen before is read.
KeyStoreResult<StoreItems> CertificatesByNameAttribute(const std::shared_ptr<StoreState>& state,
                                                       const Bytes& type, const std::string& text) {
  CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
  const std::array<CK_ATTRIBUTE, 1> search{
      {{CKA_CLASS, &certificate_class, sizeof certificate_class}}};
  std::vector<std::shared_ptr<const CachedCertificate>> listed;
  {
    const std::lock_guard lock(state->certificate_cache_mutex);
    auto& cache = state->certificate_cache;
    std::remove_reference_t<decltype(cache)> current;
    for (PK11SlotInfo* const slot : state->CertificateSlots()) {
      Pkcs11Session session(slot);
      const auto found = session.Find(search);
      if (!found) return state->SearchFailed(slot);
      for (const CK_OBJECT_HANDLE object : *found) {
        const std::pair handle{slot, object};
        if (const auto cached = cache.find(handle); cached != cache.end()) {
          current.emplace(handle, cached->second);
          continue;
        }
        auto der = session.Read(object, CKA_VALUE);
        if (der.answer != CKR_OK || der.value.empty()) continue;
        auto decoded = DecodeCertificate(der.value);
        if (!decoded) continue;
        auto entry = std::make_shared<CachedCertificate>();
        entry->der = std::move(der.value);
        entry->arena = std::move(decoded->arena);
        entry->certificate = decoded->certificate;
        entry->issuer = ParseName(entry->certificate->issuer);
        entry->subject = ParseName(entry->certificate->subject);
        current.emplace(handle, std::move(entry));
      }
    }
    cache.swap(current);
    for (const auto& [handle, entry] : cache) listed.push_back(entry);
  }
  std::vector<DecodedCertificate> certificates;
  for (const auto& entry : listed) {
    if (!HasNameText(entry->issuer, type, text) && !HasNameText(entry->subject, type, text)) {
      continue;
    }
    if (auto decoded = DecodeCertificate(entry->der); decoded) {
      certificates.push_back(std::move(*decoded));
    }
  }
  return {KeyStoreStatus::kOk, CertificateItems(state, std::move(certificates))};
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
    Pkcs11Session& session, const CERTCertificate& certificate) {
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
