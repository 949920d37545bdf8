#include "platform/nss/nss_key_store.h"

#include <fcntl.h>
#include <prerror.h>
#include <secasn1.h>
#include <secerr.h>
#include <secmod.h>
#include <secoid.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/nss/nss_handles.h"

namespace ardo::nss {
namespace {

using keychain::ItemAttribute;
using keychain::ItemClass;
using keychain::KeyExportContext;
using keychain::KeyPair;
using keychain::KeyPairAttributes;
using keychain::KeyStore;
using keychain::KeyStoreCertificate;
using keychain::KeyStoreItem;
using keychain::KeyStoreKey;
using keychain::KeyStorePasswordPrompt;
using keychain::KeyStoreResult;
using keychain::KeyStoreSecret;
using keychain::KeyStoreSecretPurpose;
using keychain::KeyStoreStatus;
using keychain::ParsedName;
using keychain::SignatureContext;

using Bytes = std::vector<unsigned char>;

// How often a wrong password may be typed before the unlock gives up.
constexpr int kUnlockAttempts = 3;

constexpr PRUint32 kInitFlags = NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT |
                                NSS_INIT_FORCEOPEN | NSS_INIT_PK11RELOAD | NSS_INIT_NOPK11FINALIZE |
                                NSS_INIT_PK11THREADSAFE;

SECItem ItemOver(std::span<const unsigned char> bytes) {
  // NSS takes non-const items for input it only reads.
  return SECItem{siBuffer, const_cast<unsigned char*>(bytes.data()),
                 static_cast<unsigned int>(bytes.size())};
}

std::span<const unsigned char> BytesOf(const SECItem& item) {
  if (item.data == nullptr) return {};
  return {item.data, item.len};
}

bool LessBytes(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// One NSS_InitContext. Everything made under it holds it, so NSS is shut down
// (for this context) only after its last certificate, key and slot are gone.
class NssLibrary {
 public:
  static std::shared_ptr<NssLibrary> Acquire() {
    NSSInitContext* context = NSS_InitContext("", "", "", "", nullptr, kInitFlags);
    if (context == nullptr) return nullptr;
    return std::shared_ptr<NssLibrary>(new NssLibrary(UniqueInitContext(context)));
  }

 private:
  explicit NssLibrary(UniqueInitContext context) : m_context(std::move(context)) {}
  UniqueInitContext m_context;
};

// What every object of one open store shares. The slot is declared after the
// library so that the database closes before NSS's context shuts down.
struct StoreState {
  std::shared_ptr<NssLibrary> library;
  UniqueUserDatabaseSlot slot;
  std::string path;
  std::shared_ptr<KeyStorePasswordPrompt> prompt;

  // Logs in to the store, asking through the prompt: for a new password when
  // the database has none yet, for the password when it is locked.
  KeyStoreStatus Unlock() {
    PK11SlotInfo* const token = slot.get();
    if (PK11_NeedUserInit(token)) {
      KeyStoreSecret secret;
      if (!prompt || !prompt->Ask(KeyStoreSecretPurpose::kNewKeyStore, path, secret)) {
        return KeyStoreStatus::kDeclined;
      }
      if (PK11_InitPin(token, "", secret.c_str()) != SECSuccess) return KeyStoreStatus::kFailed;
      if (PK11_NeedLogin(token) && !PK11_IsLoggedIn(token, nullptr) &&
          PK11_CheckUserPassword(token, secret.c_str()) != SECSuccess) {
        return KeyStoreStatus::kFailed;
      }
      return KeyStoreStatus::kOk;
    }
    if (!PK11_NeedLogin(token) || PK11_IsLoggedIn(token, nullptr)) return KeyStoreStatus::kOk;
    for (int attempt = 0; attempt < kUnlockAttempts; ++attempt) {
      KeyStoreSecret secret;
      if (!prompt || !prompt->Ask(KeyStoreSecretPurpose::kUnlockKeyStore, path, secret)) {
        return KeyStoreStatus::kDeclined;
      }
      // Logs in without PK11_SetPasswordFunc, which is process-wide.
      if (PK11_CheckUserPassword(token, secret.c_str()) == SECSuccess) return KeyStoreStatus::kOk;
      if (PR_GetError() != SEC_ERROR_BAD_PASSWORD) return KeyStoreStatus::kFailed;
    }
    return KeyStoreStatus::kBadPassword;
  }
};

// ---------------------------------------------------------------- keys ----

// RSAPublicKey DER (SEQUENCE of modulus and exponent, minimal INTEGERs).
Bytes EncodeRsaPublicKey(const SECKEYPublicKey& key) {
  if (key.keyType != rsaKey) return {};
  SECKEYPublicKey unsigned_numbers = key;
  // Unsigned: the encoder adds the 00 that keeps a high first bit positive.
  unsigned_numbers.u.rsa.modulus.type = siUnsignedInteger;
  unsigned_numbers.u.rsa.publicExponent.type = siUnsignedInteger;
  const UniqueSecItem der(
      SEC_ASN1EncodeItem(nullptr, nullptr, &unsigned_numbers, SECKEY_RSAPublicKeyTemplate));
  if (!der) return {};
  const auto bytes = BytesOf(*der);
  return Bytes(bytes.begin(), bytes.end());
}

std::uint32_t UsageOf(PK11SlotInfo* slot, CK_OBJECT_HANDLE object) {
  constexpr std::array<std::pair<CK_ATTRIBUTE_TYPE, std::uint32_t>, 4> kUsages{{
      {CKA_ENCRYPT, CSSM_KEYUSE_ENCRYPT},
      {CKA_DECRYPT, CSSM_KEYUSE_DECRYPT},
      {CKA_SIGN, CSSM_KEYUSE_SIGN},
      {CKA_VERIFY, CSSM_KEYUSE_VERIFY},
  }};
  std::uint32_t usage = 0;
  for (const auto& [attribute, bit] : kUsages) {
    if (PK11_HasAttributeSet(slot, object, attribute, PR_FALSE)) usage |= bit;
  }
  return usage;
}

std::uint32_t KeyAttributesOf(PK11SlotInfo* slot, CK_OBJECT_HANDLE object) {
  std::uint32_t attributes = 0;
  if (PK11_HasAttributeSet(slot, object, CKA_TOKEN, PR_FALSE)) {
    attributes |= CSSM_KEYATTR_PERMANENT;
  }
  if (PK11_HasAttributeSet(slot, object, CKA_EXTRACTABLE, PR_FALSE)) {
    attributes |= CSSM_KEYATTR_EXTRACTABLE;
  }
  return attributes;
}

class NssKey final : public KeyStoreKey {
 public:
  NssKey(std::shared_ptr<StoreState> store, UniquePublicKey key)
      : m_store(std::move(store)), m_public(std::move(key)) {}
  NssKey(std::shared_ptr<StoreState> store, UniquePrivateKey key)
      : m_store(std::move(store)), m_private(std::move(key)) {}

  ItemClass Class() const override {
    return m_private ? ItemClass::kPrivateKey : ItemClass::kPublicKey;
  }

  const StoreState& store() const { return *m_store; }
  SECKEYPrivateKey* private_key() const { return m_private.get(); }
  SECKEYPublicKey* public_key() const { return m_public.get(); }

  const CSSM_KEY* KeyRecord() const override {
    if (!m_record_made) MakeRecord();
    return m_record_valid ? &m_record : nullptr;
  }

  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override {
    if (attribute != ItemAttribute::kLabel) return {KeyStoreStatus::kNotFound, {}};
    if (!m_private && !m_public) return {KeyStoreStatus::kNotFound, {}};
    if (m_listed_label) return {KeyStoreStatus::kOk, *m_listed_label};
    OwnedItemData label;
    const SECStatus status =
        m_private ? PK11_ReadRawAttribute(PK11_TypePrivKey, m_private.get(), CKA_LABEL, label.get())
                  : PK11_ReadRawAttribute(PK11_TypePubKey, m_public.get(), CKA_LABEL, label.get());
    if (status != SECSuccess) return {KeyStoreStatus::kFailed, {}};
    const auto bytes = BytesOf(label.item());
    return {KeyStoreStatus::kOk, Bytes(bytes.begin(), bytes.end())};
  }

  KeyStoreStatus ModifyAttribute(ItemAttribute attribute,
                                 std::span<const unsigned char> value) override {
    if (attribute != ItemAttribute::kLabel) return KeyStoreStatus::kNotAccepted;
    if (!m_private && !m_public) return KeyStoreStatus::kNotFound;
    if (m_private) {
      // Private objects change only while the store is unlocked.
      const KeyStoreStatus unlocked = m_store->Unlock();
      if (unlocked != KeyStoreStatus::kOk) return unlocked;
    }
    m_listed_label.reset();
    SECItem item = ItemOver(value);
    const SECStatus status =
        m_private ? PK11_WriteRawAttribute(PK11_TypePrivKey, m_private.get(), CKA_LABEL, &item)
                  : PK11_WriteRawAttribute(PK11_TypePubKey, m_public.get(), CKA_LABEL, &item);
    return status == SECSuccess ? KeyStoreStatus::kOk : KeyStoreStatus::kFailed;
  }

  KeyStoreStatus Delete() override {
    m_listed_label.reset();
    if (m_private) {
      const KeyStoreStatus unlocked = m_store->Unlock();
      if (unlocked != KeyStoreStatus::kOk) return unlocked;
      // Destroys the key object with the token object. Forced: the key goes
      // even when another certificate still refers to it, like any item.
      const SECStatus status = PK11_DeleteTokenPrivateKey(m_private.release(), PR_TRUE);
      return status == SECSuccess ? KeyStoreStatus::kOk : KeyStoreStatus::kFailed;
    }
    if (m_public) {
      const SECStatus status = PK11_DeleteTokenPublicKey(m_public.release());
      return status == SECSuccess ? KeyStoreStatus::kOk : KeyStoreStatus::kFailed;
    }
    return KeyStoreStatus::kNotFound;
  }

  // Sort key of a listed key (a private key's CKA_ID and a zero byte, or a
  // public key's raw bytes; then its label). The label read for it is kept
  // with this object: a listing is a snapshot, and the search that made it
  // reads each label next. Read fresh again once the label is written.
  Bytes ListingSortKey() {
    Bytes key;
    std::optional<Bytes> label;
    if (m_private) {
      // CKA_ID and CKA_LABEL in one read: each read is a database query (two,
      // with the length query). A key without one of them is read piecewise.
      const UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
      std::array<CK_ATTRIBUTE, 2> attributes{{{CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}}};
      if (arena && PK11_ReadRawAttributes(arena.get(), PK11_TypePrivKey, m_private.get(),
                                          attributes.data(), attributes.size()) == SECSuccess) {
        const auto* const id = static_cast<const unsigned char*>(attributes[0].pValue);
        const auto* const text = static_cast<const unsigned char*>(attributes[1].pValue);
        if (id != nullptr) key.assign(id, id + attributes[0].ulValueLen);
        label = text != nullptr ? Bytes(text, text + attributes[1].ulValueLen) : Bytes{};
      } else {
        if (const UniqueSecItem id(PK11_GetLowLevelKeyIDForPrivateKey(m_private.get())); id) {
          const auto bytes = BytesOf(*id);
          key.assign(bytes.begin(), bytes.end());
        }
        if (auto read = CopyAttribute(ItemAttribute::kLabel); read.ok()) {
          label = std::move(read.value);
        }
      }
      key.push_back(0);
    } else if (m_public) {
      key = EncodeRsaPublicKey(*m_public);
      if (auto read = CopyAttribute(ItemAttribute::kLabel); read.ok()) {
        label = std::move(read.value);
      }
    }
    if (label) key.insert(key.end(), label->begin(), label->end());
    m_listed_label = std::move(label);
    return key;
  }

 private:
  void MakeRecord() const {
    m_record_made = true;
    CSSM_KEYHEADER& header = m_record.KeyHeader;
    header.AlgorithmId = CSSM_ALGID_RSA;
    if (m_public) {
      if (m_public->keyType != rsaKey) return;
      m_raw = EncodeRsaPublicKey(*m_public);
      if (m_raw.empty()) return;
      header.BlobType = CSSM_KEYBLOB_RAW;
      header.Format = CSSM_KEYBLOB_RAW_FORMAT_PKCS1;
      header.KeyClass = CSSM_KEYCLASS_PUBLIC_KEY;
      header.LogicalKeySizeInBits = SECKEY_PublicKeyStrengthInBits(m_public.get());
      header.KeyUsage = UsageOf(m_public->pkcs11Slot, m_public->pkcs11ID);
      header.KeyAttr = KeyAttributesOf(m_public->pkcs11Slot, m_public->pkcs11ID);
      m_record.KeyData = CSSM_DATA{m_raw.size(), m_raw.data()};
      m_record_valid = true;
    } else if (m_private) {
      if (m_private->keyType != rsaKey) return;
      header.BlobType = CSSM_KEYBLOB_REFERENCE;
      header.KeyClass = CSSM_KEYCLASS_PRIVATE_KEY;
      const int modulus_bytes = PK11_GetPrivateModulusLen(m_private.get());
      header.LogicalKeySizeInBits =
          modulus_bytes > 0 ? static_cast<std::uint32_t>(modulus_bytes) * 8 : 0;
      header.KeyUsage = UsageOf(m_private->pkcs11Slot, m_private->pkcs11ID);
      header.KeyAttr = KeyAttributesOf(m_private->pkcs11Slot, m_private->pkcs11ID);
      m_record_valid = true;
    }
  }

  std::shared_ptr<StoreState> m_store;
  UniquePublicKey m_public;
  UniquePrivateKey m_private;
  std::optional<Bytes> m_listed_label;
  mutable bool m_record_made = false;
  mutable bool m_record_valid = false;
  mutable Bytes m_raw;
  mutable CSSM_KEY m_record{};
};

// -------------------------------------------------------- certificates ----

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

// A certificate decoded from its DER alone: the fields this layer reads
// (DER, serial number, names, public key) in an arena that owns them all.
struct DecodedCertificate {
  UniqueArena arena;
  CERTCertificate* certificate = nullptr;
};

// NSS's public parser (CERT_NewTempCertificate) first looks the certificate
// up by issuer and serial number in its cache and in every open database:
// several queries per certificate that a search of one store does not need,
// and an answer that depends on what the databases hold.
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

class NssCertificate final : public KeyStoreCertificate {
 public:
  // A certificate decoded into an arena of its own (DecodeCertificate).
  // store is null for a certificate parsed from bytes: it is no store's item,
  // even when a store holds the same certificate.
  NssCertificate(std::shared_ptr<NssLibrary> library, std::shared_ptr<StoreState> store,
                 DecodedCertificate decoded)
      : m_library(std::move(library)),
        m_store(std::move(store)),
        m_arena(std::move(decoded.arena)),
        m_certificate(decoded.certificate),
        m_issuer(ParseName(m_certificate->issuer)),
        m_subject(ParseName(m_certificate->subject)) {}

  std::span<const unsigned char> Der() const override { return BytesOf(m_certificate->derCert); }
  const ParsedName* Issuer() const override { return &m_issuer; }
  const ParsedName* Subject() const override { return &m_subject; }

  std::unique_ptr<KeyStoreKey> CopyPublicKey() const override {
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

  KeyStoreStatus VerifySignedBy(const KeyStoreCertificate& issuer) const override {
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

  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override {
    if (!m_store) return {KeyStoreStatus::kNotInStore, {}};
    if (attribute != ItemAttribute::kSerialNumber) return {KeyStoreStatus::kNotFound, {}};
    // The serial INTEGER's content bytes, leading 00 included.
    const auto bytes = BytesOf(m_certificate->serialNumber);
    return {KeyStoreStatus::kOk, Bytes(bytes.begin(), bytes.end())};
  }

  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char>) override {
    return m_store ? KeyStoreStatus::kNotAccepted : KeyStoreStatus::kNotInStore;
  }

  // Removes the certificate from this store only: SEC_DeletePermCertificate
  // would remove it from every NSS database of the process that holds it.
  KeyStoreStatus Delete() override {
    if (!m_store) return KeyStoreStatus::kNotInStore;
    PK11SlotInfo* const slot = m_store->slot.get();
    SECItem der = m_certificate->derCert;
    bool deleted = false;
    // Two processes importing at once can leave two copies: remove them all.
    for (int copy = 0; copy < 8; ++copy) {
      const CK_OBJECT_HANDLE handle = PK11_FindEncodedCertInSlot(slot, &der, nullptr);
      if (handle == CK_INVALID_HANDLE) break;
      if (PK11_DestroyTokenObject(slot, handle) != SECSuccess) return KeyStoreStatus::kFailed;
      deleted = true;
    }
    return deleted ? KeyStoreStatus::kOk : KeyStoreStatus::kNotFound;
  }

 private:
  std::shared_ptr<NssLibrary> m_library;
  std::shared_ptr<StoreState> m_store;
  // Owns what m_certificate points at.
  UniqueArena m_arena;
  const CERTCertificate* m_certificate;
  ParsedName m_issuer;
  ParsedName m_subject;
};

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

// ------------------------------------------------------------ contexts ----

class NssExportContext final : public KeyExportContext {
 public:
  // Raw public key records go out as they are: NSS keeps no wrapped form of
  // a public key, and private keys are never exported.
  KeyStoreStatus WrapKey(const CSSM_KEY& key, CSSM_KEY& wrapped) override {
    if (key.KeyHeader.BlobType != CSSM_KEYBLOB_RAW ||
        key.KeyHeader.KeyClass != CSSM_KEYCLASS_PUBLIC_KEY || key.KeyData.Data == nullptr ||
        key.KeyData.Length == 0) {
      return KeyStoreStatus::kNotAccepted;
    }
    wrapped = key;
    return KeyStoreStatus::kOk;
  }
};

// SHA-1 with RSA, PKCS #1 v1.5. The digest is taken here and the DigestInfo
// signed with PK11_Sign (CKM_RSA_PKCS) rather than through SGN_* or
// SEC_SignData: those consult the process-wide algorithm policy, which a
// system may set to refuse SHA-1 signatures, while the issuing service needs
// exactly these; PK11_Sign needs no change to the policy of the whole process.
class NssSignatureContext final : public SignatureContext {
 public:
  NssSignatureContext(std::shared_ptr<StoreState> store, UniquePrivateKey key)
      : m_store(std::move(store)), m_key(std::move(key)) {}

  KeyStoreStatus Init() override {
    m_digest.reset(PK11_CreateDigestContext(SEC_OID_SHA1));
    if (!m_digest || PK11_DigestBegin(m_digest.get()) != SECSuccess) {
      m_digest.reset();
      return KeyStoreStatus::kFailed;
    }
    return KeyStoreStatus::kOk;
  }

  KeyStoreStatus Update(std::span<const unsigned char> data) override {
    if (!m_digest) return KeyStoreStatus::kFailed;
    while (!data.empty()) {
      const std::size_t piece = std::min<std::size_t>(data.size(), INT_MAX);
      if (PK11_DigestOp(m_digest.get(), data.data(), static_cast<unsigned int>(piece)) !=
          SECSuccess) {
        return KeyStoreStatus::kFailed;
      }
      data = data.subspan(piece);
    }
    return KeyStoreStatus::kOk;
  }

  KeyStoreResult<Bytes> Final() override {
    if (!m_digest) return {KeyStoreStatus::kFailed, {}};
    // DigestInfo ::= SEQUENCE { sha1 AlgorithmIdentifier with NULL, OCTET STRING (20) }.
    constexpr std::array<unsigned char, 15> kSha1DigestInfoPrefix{
        0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    std::array<unsigned char, kSha1DigestInfoPrefix.size() + 20> digest_info{};
    std::copy(kSha1DigestInfoPrefix.begin(), kSha1DigestInfoPrefix.end(), digest_info.begin());
    unsigned int digest_length = 0;
    const SECStatus digested = PK11_DigestFinal(
        m_digest.get(), digest_info.data() + kSha1DigestInfoPrefix.size(), &digest_length, 20);
    m_digest.reset();
    if (digested != SECSuccess || digest_length != 20) return {KeyStoreStatus::kFailed, {}};

    const int signature_length = PK11_SignatureLen(m_key.get());
    if (signature_length <= 0) return {KeyStoreStatus::kFailed, {}};
    Bytes signature(static_cast<std::size_t>(signature_length));
    SECItem signature_item{siBuffer, signature.data(), static_cast<unsigned int>(signature.size())};
    SECItem digest_item = ItemOver(digest_info);
    if (PK11_Sign(m_key.get(), &signature_item, &digest_item) != SECSuccess) {
      return {KeyStoreStatus::kFailed, {}};
    }
    signature.resize(signature_item.len);
    return {KeyStoreStatus::kOk, std::move(signature)};
  }

 private:
  std::shared_ptr<StoreState> m_store;
  UniquePrivateKey m_key;
  UniqueDigestContext m_digest;
};

// --------------------------------------------------------------- store ----

CK_FLAGS OperationFlagsOf(std::uint32_t usage) {
  CK_FLAGS flags = 0;
  if (usage & CSSM_KEYUSE_ENCRYPT) flags |= CKF_ENCRYPT;
  if (usage & CSSM_KEYUSE_DECRYPT) flags |= CKF_DECRYPT;
  if (usage & CSSM_KEYUSE_SIGN) flags |= CKF_SIGN;
  if (usage & CSSM_KEYUSE_VERIFY) flags |= CKF_VERIFY;
  return flags;
}

class NssKeyStore final : public KeyStore {
 public:
  explicit NssKeyStore(std::shared_ptr<StoreState> state) : m_state(std::move(state)) {}

  const std::string& Path() const override { return m_state->path; }

  KeyStoreResult<KeyPair> CreateKeyPair(const KeyPairAttributes& attributes) override {
    if (attributes.algorithm != CSSM_ALGID_RSA || attributes.key_size_bits < 512 ||
        attributes.key_size_bits > 8192) {
      return {KeyStoreStatus::kNotAccepted, {}};
    }
    const KeyStoreStatus unlocked = m_state->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return {unlocked, {}};

    PK11RSAGenParams parameters{static_cast<int>(attributes.key_size_bits), 65537};
    // The private key is a private, sensitive object: NSS stores it encrypted
    // under the store's password and never hands it out in the clear.
    PK11AttrFlags flags = PK11_ATTR_PRIVATE | PK11_ATTR_SENSITIVE;
    flags |= (attributes.private_attributes & CSSM_KEYATTR_PERMANENT) ? PK11_ATTR_TOKEN
                                                                      : PK11_ATTR_SESSION;
    flags |= (attributes.private_attributes & CSSM_KEYATTR_EXTRACTABLE) ? PK11_ATTR_EXTRACTABLE
                                                                        : PK11_ATTR_UNEXTRACTABLE;
    const CK_FLAGS operations =
        OperationFlagsOf(attributes.public_usage) | OperationFlagsOf(attributes.private_usage);
    constexpr CK_FLAGS kOperationMask = CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY |
                                        CKF_WRAP | CKF_UNWRAP | CKF_SIGN_RECOVER |
                                        CKF_VERIFY_RECOVER;
    SECKEYPublicKey* public_key = nullptr;
    SECKEYPrivateKey* private_key =
        PK11_GenerateKeyPairWithOpFlags(m_state->slot.get(), CKM_RSA_PKCS_KEY_PAIR_GEN, &parameters,
                                        &public_key, flags, operations, kOperationMask, nullptr);
    UniquePublicKey public_owner(public_key);
    UniquePrivateKey private_owner(private_key);
    if (!private_owner || !public_owner) return {KeyStoreStatus::kFailed, {}};
    KeyPair pair;
    pair.public_key = std::make_unique<NssKey>(m_state, std::move(public_owner));
    pair.private_key = std::make_unique<NssKey>(m_state, std::move(private_owner));
    return {KeyStoreStatus::kOk, std::move(pair)};
  }

  KeyStoreStatus AddCertificate(const KeyStoreCertificate& certificate) override {
    PK11SlotInfo* const slot = m_state->slot.get();
    SECItem der = ItemOver(certificate.Der());
    if (der.len == 0) return KeyStoreStatus::kNotAccepted;
    if (PK11_FindEncodedCertInSlot(slot, &der, nullptr) != CK_INVALID_HANDLE) {
      return KeyStoreStatus::kDuplicateItem;
    }
    const UniqueCertificate parsed(
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &der, nullptr, PR_FALSE, PR_TRUE));
    if (!parsed) return KeyStoreStatus::kNotAccepted;
    const std::string nickname = NicknameFor(*parsed);
    // Another process importing the same certificate at the same moment can
    // make NSS fail once with SEC_ERROR_ADDING_CERT: look again, retry once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // No key handle: passing one would overwrite the private key's label.
      if (PK11_ImportCert(slot, parsed.get(), CK_INVALID_HANDLE, nickname.c_str(), PR_FALSE) ==
          SECSuccess) {
        return KeyStoreStatus::kOk;
      }
      const PRErrorCode error = PR_GetError();
      if (PK11_FindEncodedCertInSlot(slot, &der, nullptr) != CK_INVALID_HANDLE) {
        return KeyStoreStatus::kDuplicateItem;
      }
      if (error != SEC_ERROR_ADDING_CERT) break;
    }
    return KeyStoreStatus::kFailed;
  }

  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyItems(
      ItemClass item_class) override {
    switch (item_class) {
      case ItemClass::kCertificate:
        return CopyCertificates();
      case ItemClass::kPrivateKey:
        return CopyPrivateKeys();
      case ItemClass::kPublicKey:
        return CopyPublicKeys();
    }
    return {KeyStoreStatus::kNotAccepted, {}};
  }

  KeyStoreResult<std::unique_ptr<KeyExportContext>> CreateExportContext() override {
    return {KeyStoreStatus::kOk, std::make_unique<NssExportContext>()};
  }

  KeyStoreStatus AuthorizeSigning(const KeyStoreKey& private_key) override {
    const NssKey* const key = OwnPrivateKey(private_key);
    if (key == nullptr) return KeyStoreStatus::kNotAccepted;
    const KeyStoreStatus unlocked = m_state->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return unlocked;
    SECKEYPrivateKey* const nss_key = key->private_key();
    if (!PK11_HasAttributeSet(nss_key->pkcs11Slot, nss_key->pkcs11ID, CKA_SIGN, PR_FALSE)) {
      return KeyStoreStatus::kNotAccepted;
    }
    return KeyStoreStatus::kOk;
  }

  KeyStoreResult<std::unique_ptr<SignatureContext>> CreateSignatureContext(
      std::uint32_t algorithm, const KeyStoreKey& private_key) override {
    const NssKey* const key = OwnPrivateKey(private_key);
    if (algorithm != CSSM_ALGID_SHA1WithRSA || key == nullptr ||
        key->private_key()->keyType != rsaKey) {
      return {KeyStoreStatus::kNotAccepted, nullptr};
    }
    UniquePrivateKey copy(SECKEY_CopyPrivateKey(key->private_key()));
    if (!copy) return {KeyStoreStatus::kFailed, nullptr};
    return {KeyStoreStatus::kOk, std::make_unique<NssSignatureContext>(m_state, std::move(copy))};
  }

 private:
  // A private key of this very store, or null.
  const NssKey* OwnPrivateKey(const KeyStoreKey& key) const {
    const auto* const nss_key = dynamic_cast<const NssKey*>(&key);
    if (nss_key == nullptr || nss_key->private_key() == nullptr ||
        nss_key->private_key()->pkcs11Slot != m_state->slot.get()) {
      return nullptr;
    }
    return nss_key;
  }

  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyCertificates() {
    // The token's own certificate objects, read from the database now, not
    // NSS's certificate list: that list would serve certificates from NSS's
    // cache (which may still hold one this or another process has removed)
    // and looks each one up again (nickname, trust) at several database
    // queries apiece. Here each object costs one query for its DER.
    PORT_SetError(0);
    const UniqueGenericObjects objects(
        PK11_FindGenericObjects(m_state->slot.get(), CKO_CERTIFICATE));
    // No list: either no certificates or a failed search, which sets an error.
    if (!objects && PR_GetError() != 0) return {KeyStoreStatus::kFailed, {}};
    std::vector<DecodedCertificate> certificates;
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
    std::sort(certificates.begin(), certificates.end(), [](const auto& a, const auto& b) {
      return LessBytes(BytesOf(a.certificate->derCert), BytesOf(b.certificate->derCert));
    });
    certificates.erase(std::unique(certificates.begin(), certificates.end(),
                                   [](const auto& a, const auto& b) {
                                     return SECITEM_ItemsAreEqual(&a.certificate->derCert,
                                                                  &b.certificate->derCert);
                                   }),
                       certificates.end());
    std::vector<std::unique_ptr<KeyStoreItem>> items;
    items.reserve(certificates.size());
    for (auto& certificate : certificates) {
      items.push_back(
          std::make_unique<NssCertificate>(m_state->library, m_state, std::move(certificate)));
    }
    return {KeyStoreStatus::kOk, std::move(items)};
  }

  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyPrivateKeys() {
    // Private keys are private objects: only a logged-in store lists them.
    const KeyStoreStatus unlocked = m_state->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return {unlocked, {}};
    std::vector<std::unique_ptr<NssKey>> keys;
    if (const UniquePrivateKeyList list(
            PK11_ListPrivKeysInSlot(m_state->slot.get(), nullptr, nullptr));
        list) {
      for (SECKEYPrivateKeyListNode* node = PRIVKEY_LIST_HEAD(list.get());
           !PRIVKEY_LIST_END(node, list.get()); node = PRIVKEY_LIST_NEXT(node)) {
        UniquePrivateKey copy(SECKEY_CopyPrivateKey(node->key));
        if (copy) keys.push_back(std::make_unique<NssKey>(m_state, std::move(copy)));
      }
    }
    return {KeyStoreStatus::kOk, Sorted(std::move(keys))};
  }

  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyPublicKeys() {
    std::vector<std::unique_ptr<NssKey>> keys;
    if (const UniquePublicKeyList list(PK11_ListPublicKeysInSlot(m_state->slot.get(), nullptr));
        list) {
      for (SECKEYPublicKeyListNode* node = PUBKEY_LIST_HEAD(list.get());
           !PUBKEY_LIST_END(node, list.get()); node = PUBKEY_LIST_NEXT(node)) {
        UniquePublicKey copy(SECKEY_CopyPublicKey(node->key));
        if (copy) keys.push_back(std::make_unique<NssKey>(m_state, std::move(copy)));
      }
    }
    return {KeyStoreStatus::kOk, Sorted(std::move(keys))};
  }

  static std::vector<std::unique_ptr<KeyStoreItem>> Sorted(
      std::vector<std::unique_ptr<NssKey>> keys) {
    std::vector<std::pair<Bytes, std::unique_ptr<NssKey>>> keyed;
    keyed.reserve(keys.size());
    for (auto& key : keys) {
      Bytes sort_key = key->ListingSortKey();
      keyed.emplace_back(std::move(sort_key), std::move(key));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return LessBytes(a.first, b.first); });
    std::vector<std::unique_ptr<KeyStoreItem>> items;
    items.reserve(keyed.size());
    for (auto& entry : keyed) items.push_back(std::move(entry.second));
    return items;
  }

  std::shared_ptr<StoreState> m_state;
};

// ------------------------------------------------------------ services ----

// The path goes into an NSS module specification inside quotes: refuse the
// characters that would end or escape the quoted value.
bool PathIsUsable(std::string_view path) {
  if (path.empty() || path.size() > PATH_MAX) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == '\'' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir -p with mode 0700 for every directory made.
bool MakeDirectories(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  return IsDirectory(path);
}

// An exclusive flock on the store directory for as long as it lives, so that
// processes opening or creating one store at the same moment take turns:
// otherwise two of them may each create the databases, or each give a new
// store its first password. Without the directory (or the lock) it holds
// nothing and the open goes ahead alone.
class StoreDirectoryLock {
 public:
  explicit StoreDirectoryLock(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~StoreDirectoryLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the lock
  }
  StoreDirectoryLock(const StoreDirectoryLock&) = delete;
  StoreDirectoryLock& operator=(const StoreDirectoryLock&) = delete;

 private:
  int m_fd;
};

std::atomic<unsigned> g_token_number{0};

class NssKeyStoreServices final : public keychain::KeyStoreServices {
 public:
  KeyStoreResult<std::unique_ptr<KeyStore>> Open(
      std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) override {
    return OpenAt(path, std::move(prompt), false);
  }

  KeyStoreResult<std::unique_ptr<KeyStore>> Create(
      std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) override {
    return OpenAt(path, std::move(prompt), true);
  }

  KeyStoreResult<std::unique_ptr<KeyStoreCertificate>> CreateCertificateFromDer(
      std::span<const unsigned char> der) override {
    if (der.empty() || der.size() > INT_MAX) return {KeyStoreStatus::kNotAccepted, nullptr};
    std::shared_ptr<NssLibrary> library = ParseLibrary();
    if (!library) return {KeyStoreStatus::kFailed, nullptr};
    // A pure parse. CERT_NewTempCertificate is not one: it looks the
    // certificate up in every open database and refuses a well-formed one
    // whose issuer and serial number a stored certificate already has.
    std::optional<DecodedCertificate> decoded = DecodeCertificate(der);
    if (!decoded) return {KeyStoreStatus::kNotAccepted, nullptr};
    return {KeyStoreStatus::kOk,
            std::make_unique<NssCertificate>(std::move(library), nullptr, std::move(*decoded))};
  }

 private:
  std::shared_ptr<NssLibrary> ParseLibrary() {
    const std::lock_guard lock(m_mutex);
    if (!m_parse_library) m_parse_library = NssLibrary::Acquire();
    return m_parse_library;
  }

  static KeyStoreResult<std::unique_ptr<KeyStore>> OpenAt(
      std::string_view path_view, std::shared_ptr<KeyStorePasswordPrompt> prompt, bool create) {
    if (!PathIsUsable(path_view)) return {KeyStoreStatus::kNotAccepted, nullptr};
    std::string path(path_view);
    if (create) {
      if (!MakeDirectories(path)) return {KeyStoreStatus::kFailed, nullptr};
    } else if (!IsDirectory(path)) {
      return {KeyStoreStatus::kNotFound, nullptr};
    }

    const StoreDirectoryLock lock(path);
    auto state = std::make_shared<StoreState>();
    state->library = NssLibrary::Acquire();
    if (!state->library) return {KeyStoreStatus::kFailed, nullptr};
    // Token descriptions are at most 32 bytes and should differ between the
    // databases open in one process.
    const std::string specification = "configdir='sql:" + path +
                                      "' tokenDescription='Ardo key store " +
                                      std::to_string(++g_token_number) + "'";
    state->slot.reset(SECMOD_OpenUserDB(specification.c_str()));
    if (!state->slot || !PK11_IsPresent(state->slot.get())) {
      return {KeyStoreStatus::kFailed, nullptr};
    }
    state->path = std::move(path);
    state->prompt = std::move(prompt);
    if (create && PK11_NeedUserInit(state->slot.get())) {
      const KeyStoreStatus initialised = state->Unlock();
      if (initialised != KeyStoreStatus::kOk) return {initialised, nullptr};
    }
    return {KeyStoreStatus::kOk, std::make_unique<NssKeyStore>(std::move(state))};
  }

  std::mutex m_mutex;
  std::shared_ptr<NssLibrary> m_parse_library;
};

}  // namespace

std::shared_ptr<keychain::KeyStoreServices> MakeNssKeyStoreServices() {
  return std::make_shared<NssKeyStoreServices>();
}

}  // namespace ardo::nss
