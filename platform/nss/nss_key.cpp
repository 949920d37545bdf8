// Keys of an NSS store, and the export and signature contexts for them.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {

// Wraps RSA key objects of an NSS slot so that callers can read them as CSSM records, relabel,
// delete and list them, and sign with them. An NssKey works on whichever of its private or public
// holder is set, and fills its record, label and key ID on demand into members that later calls
// reuse. Changes to a private key first unlock the shared store state. A listing calls
// ListingSortKey or SetListed, which seed the label and ID that CopyAttribute and KeyId then
// return. Signing runs Init, Update for each piece of data, then Final, which ends the digest.
Bytes EncodeRsaPublicKey(const SECKEYPublicKey& key) {
  if (key.keyType != rsaKey) return {};
  // A shallow copy: the type changes below stay out of the caller's key, while the number bytes
  // are still the caller's and are not freed here.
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

namespace {

// Collects one CSSM bit per attribute that is set: an object with CKA_DECRYPT and CKA_SIGN yields
// CSSM_KEYUSE_DECRYPT | CSSM_KEYUSE_SIGN. An attribute that cannot be read counts as not set.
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

}  // namespace

UniquePrivateKey StoredRsaPrivateKey(PK11SlotInfo* slot, CK_OBJECT_HANDLE handle) {
  // The fields PK11_MakePrivKey (not exported) fills; a stored object, so
  // not temporary: destroying the holder leaves the key in the store.
  UniqueArena arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  if (!arena) return nullptr;
  auto* const key = PORT_ArenaZNew(arena.get(), SECKEYPrivateKey);
  if (key == nullptr) return nullptr;
  // The key lives inside this arena, so the arena now belongs to the key and is freed with it.
  key->arena = arena.release();
  key->keyType = rsaKey;
  // Takes a reference of its own, because destroying the key gives one back.
  key->pkcs11Slot = PK11_ReferenceSlot(slot);
  key->pkcs11ID = handle;
  key->pkcs11IsTemp = PR_FALSE;
  key->wincx = nullptr;
  // Owned from here on, so the failure return below also releases the slot reference and the
  // arena.
  UniquePrivateKey owned(key);
  if (SECKEY_CacheStaticFlags(key) != SECSuccess) return nullptr;
  return owned;
}

ItemClass NssKey::Class() const {
  return m_private ? ItemClass::kPrivateKey : ItemClass::kPublicKey;
}

// Builds the record on first use and remembers a failure as well: a key that could not be
// described keeps answering null. The pointer refers to a member, so it is good only while this
// key lives.
const CSSM_KEY* NssKey::KeyRecord() const {
  if (!m_record_made) MakeRecord();
  return m_record_valid ? &m_record : nullptr;
}

KeyStoreResult<Bytes> NssKey::CopyAttribute(ItemAttribute attribute) const {
  if (attribute != ItemAttribute::kLabel) return {KeyStoreStatus::kNotFound, {}};
  if (!m_private && !m_public) return {KeyStoreStatus::kNotFound, {}};
  // An empty label kept by a listing is still an answer; only a missing optional leads to a read
  // from the store.
  if (m_listed_label) return {KeyStoreStatus::kOk, *m_listed_label};
  OwnedItemData label;
  const SECStatus status =
      m_private ? PK11_ReadRawAttribute(PK11_TypePrivKey, m_private.get(), CKA_LABEL, label.get())
                : PK11_ReadRawAttribute(PK11_TypePubKey, m_public.get(), CKA_LABEL, label.get());
  if (status != SECSuccess) return {KeyStoreStatus::kFailed, {}};
  const auto bytes = BytesOf(label.item());
  return {KeyStoreStatus::kOk, Bytes(bytes.begin(), bytes.end())};
}

KeyStoreStatus NssKey::ModifyAttribute(ItemAttribute attribute,
                                       std::span<const unsigned char> value) {
  if (attribute != ItemAttribute::kLabel) return KeyStoreStatus::kNotAccepted;
  if (!m_private && !m_public) return KeyStoreStatus::kNotFound;
  if (m_private) {
    // Private objects change only while the store is unlocked.
    const KeyStoreStatus unlocked = m_store->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return unlocked;
  }
  // Dropped before the write, so that even after a failed write the next read asks the store.
  m_listed_label.reset();
  SECItem item = ItemOver(value);
  const SECStatus status =
      m_private ? PK11_WriteRawAttribute(PK11_TypePrivKey, m_private.get(), CKA_LABEL, &item)
                : PK11_WriteRawAttribute(PK11_TypePubKey, m_public.get(), CKA_LABEL, &item);
  return status == SECSuccess ? KeyStoreStatus::kOk : KeyStoreStatus::kFailed;
}

KeyStoreStatus NssKey::Delete() {
  m_listed_label.reset();
  if (!m_private && !m_public) return KeyStoreStatus::kNotFound;
  if (m_private) {
    const KeyStoreStatus unlocked = m_store->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return unlocked;
    m_store->session_keys.Drop(m_private->pkcs11ID);
    if (m_private->pkcs11IsTemp) {
      m_private.reset();
      return KeyStoreStatus::kOk;
    }
  }
  // The key goes even when a certificate still refers to it, like any item;
  // the store itself confirms that it went (Pkcs11Session::Destroy).
  PK11SlotInfo* const slot = m_private ? m_private->pkcs11Slot : m_public->pkcs11Slot;
  const CK_OBJECT_HANDLE object = m_private ? m_private->pkcs11ID : m_public->pkcs11ID;
  Pkcs11Session session(slot);
  if (session.Destroy(object) != CKR_OK) return KeyStoreStatus::kFailed;
  m_private.reset();
  m_public.reset();
  return KeyStoreStatus::kOk;
}

// Sort key of a listed key (a private key's CKA_ID and a zero byte, or a
// public key's raw bytes; then its label). The label read for it is kept
// with this object: a listing is a snapshot, and the search that made it
// reads each label next. Read fresh again once the label is written.
Bytes NssKey::ListingSortKey() {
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
      // A label read as null is kept as an empty one, which spares CopyAttribute another query.
      label = text != nullptr ? Bytes(text, text + attributes[1].ulValueLen) : Bytes{};
    } else {
      key = StoredKeyId(*m_private);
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
  // Must run before the label is appended: at this point the last byte is the zero pushed above,
  // so dropping it leaves exactly the ID. With ID 01 02 and label "ab", m_key_id is 01 02 and the
  // sort key ends up as 01 02 00 61 62, the same form PrivateKeysByLabel builds.
  if (m_private) m_key_id.emplace(key.begin(), key.end() - 1);
  if (label) key.insert(key.end(), label->begin(), label->end());
  // Stays unset when the label could not be read, so a later CopyAttribute tries again.
  m_listed_label = std::move(label);
  return key;
}

// For a search that already knows both values, so that neither is read from the store again.
void NssKey::SetListed(Bytes key_id, Bytes label) {
  m_key_id = std::move(key_id);
  m_listed_label = std::move(label);
}

// An empty ID is cached like any other, whether it comes from a public key or a failed read. The
// reference is to the member, which SetListed and ListingSortKey replace.
const Bytes& NssKey::KeyId() const {
  if (!m_key_id) m_key_id = m_private ? StoredKeyId(*m_private) : Bytes{};
  return *m_key_id;
}

// Empty when NSS gives no ID, which callers cannot tell from an ID of no bytes.
Bytes StoredKeyId(SECKEYPrivateKey& key) {
  const UniqueSecItem id(PK11_GetLowLevelKeyIDForPrivateKey(&key));
  if (!id) return {};
  const auto bytes = BytesOf(*id);
  return Bytes(bytes.begin(), bytes.end());
}

void NssKey::MakeRecord() const {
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
    // A stored key's modulus is checked against a MAC whose key NSS derives
    // from the store's password (a PBKDF2) on reads from the database. Once
    // the key has a session copy, the copy answers from memory with the same
    // attributes; only CKA_TOKEN differs, and the stored key is permanent.
    m_store->ForgetCopiesIfLocked();
    const SharedPrivateKey copy =
        m_private->pkcs11IsTemp ? nullptr
                                : m_store->session_keys.Existing(m_private->pkcs11ID, KeyId());
    SECKEYPrivateKey* const source = copy ? copy.get() : m_private.get();
    const int modulus_bytes = PK11_GetPrivateModulusLen(source);
    header.LogicalKeySizeInBits =
        modulus_bytes > 0 ? static_cast<std::uint32_t>(modulus_bytes) * 8 : 0;
    header.KeyUsage = UsageOf(source->pkcs11Slot, source->pkcs11ID);
    header.KeyAttr = KeyAttributesOf(source->pkcs11Slot, source->pkcs11ID);
    if (copy) header.KeyAttr |= CSSM_KEYATTR_PERMANENT;
    m_record_valid = true;
  }
}

// ------------------------------------------------------------ listings ----

namespace {

// The keys in ascending order of their sort keys.
StoreItems BySortKey(std::vector<std::pair<Bytes, std::unique_ptr<NssKey>>> keyed) {
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return LessBytes(a.first, b.first); });
  StoreItems items;
  items.reserve(keyed.size());
  for (auto& entry : keyed) items.push_back(std::move(entry.second));
  return items;
}

StoreItems Sorted(std::vector<std::unique_ptr<NssKey>> keys) {
  std::vector<std::pair<Bytes, std::unique_ptr<NssKey>>> keyed;
  keyed.reserve(keys.size());
  for (auto& key : keys) {
    Bytes sort_key = key->ListingSortKey();
    keyed.emplace_back(std::move(sort_key), std::move(key));
  }
  return BySortKey(std::move(keyed));
}

}  // namespace

KeyStoreResult<StoreItems> PrivateKeysByLabel(const std::shared_ptr<StoreState>& state,
                                              const Bytes& prefix) {
  const KeyStoreStatus unlocked = state->Unlock();
  if (unlocked != KeyStoreStatus::kOk) return {unlocked, {}};
  PK11SlotInfo* const slot = state->key_slot();
  Pkcs11Session session(slot);
  Bytes terminated = prefix;
  terminated.push_back(0);
  std::vector<std::pair<Bytes, std::unique_ptr<NssKey>>> keyed;
  for (const Bytes* label : std::array<const Bytes*, 2>{&terminated, &prefix}) {
    CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
    CK_BBOOL stored = CK_TRUE;
    const std::array<CK_ATTRIBUTE, 3> search{{
        {CKA_CLASS, &key_class, sizeof key_class},
        {CKA_TOKEN, &stored, sizeof stored},
        {CKA_LABEL, const_cast<unsigned char*>(label->data()), label->size()},
    }};
    const auto found = session.Find(search);
    if (!found) return state->SearchFailed(slot);
    for (const CK_OBJECT_HANDLE handle : *found) {
      auto id = session.Read(handle, CKA_ID);
      if (id.answer != CKR_OK) continue;  // gone since the search
      const auto type = session.Read(handle, CKA_KEY_TYPE);
      CK_KEY_TYPE key_type = CKK_RSA + 1;
      if (type.answer == CKR_OK && type.value.size() == sizeof key_type) {
        std::memcpy(&key_type, type.value.data(), sizeof key_type);
      }
      // Only RSA keys are made here; another kind is left to the listing.
      if (key_type != CKK_RSA) return CopyStoredPrivateKeys(state);
      UniquePrivateKey key = StoredRsaPrivateKey(slot, handle);
      if (!key) return {KeyStoreStatus::kFailed, {}};
      Bytes sort_key = id.value;
      sort_key.push_back(0);
      sort_key.insert(sort_key.end(), label->begin(), label->end());
      auto item = std::make_unique<NssKey>(state, std::move(key));
      item->SetListed(std::move(id.value), *label);
      keyed.emplace_back(std::move(sort_key), std::move(item));
    }
  }
  return {KeyStoreStatus::kOk, BySortKey(std::move(keyed))};
}

KeyStoreResult<StoreItems> CopyStoredPrivateKeys(const std::shared_ptr<StoreState>& state) {
  // Private keys are private objects: only a logged-in store lists them.
  const KeyStoreStatus unlocked = state->Unlock();
  if (unlocked != KeyStoreStatus::kOk) return {unlocked, {}};
  std::vector<std::unique_ptr<NssKey>> keys;
  if (const UniquePrivateKeyList list(PK11_ListPrivKeysInSlot(state->key_slot(), nullptr, nullptr));
      list) {
    for (SECKEYPrivateKeyListNode* node = PRIVKEY_LIST_HEAD(list.get());
         !PRIVKEY_LIST_END(node, list.get()); node = PRIVKEY_LIST_NEXT(node)) {
      UniquePrivateKey copy(SECKEY_CopyPrivateKey(node->key));
      if (copy) keys.push_back(std::make_unique<NssKey>(state, std::move(copy)));
    }
  }
  return {KeyStoreStatus::kOk, Sorted(std::move(keys))};
}

KeyStoreResult<StoreItems> CopyStoredPublicKeys(const std::shared_ptr<StoreState>& state) {
  std::vector<std::unique_ptr<NssKey>> keys;
  if (const UniquePublicKeyList list(PK11_ListPublicKeysInSlot(state->key_slot(), nullptr)); list) {
    for (SECKEYPublicKeyListNode* node = PUBKEY_LIST_HEAD(list.get());
         !PUBKEY_LIST_END(node, list.get()); node = PUBKEY_LIST_NEXT(node)) {
      UniquePublicKey copy(SECKEY_CopyPublicKey(node->key));
      if (copy) keys.push_back(std::make_unique<NssKey>(state, std::move(copy)));
    }
  }
  return {KeyStoreStatus::kOk, Sorted(std::move(keys))};
}

// ------------------------------------------------------------ contexts ----

KeyStoreStatus NssExportContext::WrapKey(const CSSM_KEY& key, CSSM_KEY& wrapped) {
  if (key.KeyHeader.BlobType != CSSM_KEYBLOB_RAW ||
      key.KeyHeader.KeyClass != CSSM_KEYCLASS_PUBLIC_KEY || key.KeyData.Data == nullptr ||
      key.KeyData.Length == 0) {
    return KeyStoreStatus::kNotAccepted;
  }
  // Public keys are passed on as they are. This copies the structure and not the bytes, so
  // wrapped.KeyData points into the source key's data and must not outlive it or be freed
  // separately.
  wrapped = key;
  return KeyStoreStatus::kOk;
}

// Starting again discards a digest in progress. After a failure no context is left, so Update and
// Final fail until Init succeeds.
KeyStoreStatus NssSignatureContext::Init() {
  m_digest.reset(PK11_CreateDigestContext(SEC_OID_SHA1));
  if (!m_digest || PK11_DigestBegin(m_digest.get()) != SECSuccess) {
    m_digest.reset();
    return KeyStoreStatus::kFailed;
  }
  return KeyStoreStatus::kOk;
}

KeyStoreStatus NssSignatureContext::Update(std::span<const unsigned char> data) {
  if (!m_digest) return KeyStoreStatus::kFailed;
  while (!data.empty()) {
    // Feeds the digest at most INT_MAX bytes at a time, since the length is narrowed to unsigned
    // int: 3221225472 bytes go in as 2147483647 and then 1073741825. Empty data skips the loop and
    // succeeds.
    const std::size_t piece = std::min<std::size_t>(data.size(), INT_MAX);
    if (PK11_DigestOp(m_digest.get(), data.data(), static_cast<unsigned int>(piece)) !=
        SECSuccess) {
      return KeyStoreStatus::kFailed;
    }
    data = data.subspan(piece);
  }
  return KeyStoreStatus::kOk;
}

KeyStoreResult<Bytes> NssSignatureContext::Final() {
  if (!m_digest) return {KeyStoreStatus::kFailed, {}};
  // DigestInfo ::= SEQUENCE { sha1 AlgorithmIdentifier with NULL, OCTET STRING (20) }.
  constexpr std::array<unsigned char, 15> kSha1DigestInfoPrefix{
      0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  // 15 prefix bytes and 20 digest bytes make 35, which agrees with the prefix: 0x21 announces 33
  // bytes after the first two.
  std::array<unsigned char, kSha1DigestInfoPrefix.size() + 20> digest_info{};
  std::copy(kSha1DigestInfoPrefix.begin(), kSha1DigestInfoPrefix.end(), digest_info.begin());
  unsigned int digest_length = 0;
  // Writes the digest straight behind the prefix, with 20 as the room left there.
  const SECStatus digested = PK11_DigestFinal(
      m_digest.get(), digest_info.data() + kSha1DigestInfoPrefix.size(), &digest_length, 20);
  // The digest is finished whatever the result, so another Final fails until Init has run again.
  m_digest.reset();
  if (digested != SECSuccess || digest_length != 20) return {KeyStoreStatus::kFailed, {}};

  const int signature_length = PK11_SignatureLen(m_key.get());
  if (signature_length <= 0) return {KeyStoreStatus::kFailed, {}};
  Bytes signature(static_cast<std::size_t>(signature_length));
  SECItem signature_item{siBuffer, signature.data(), static_cast<unsigned int>(signature.size())};
  SECItem digest_item = ItemOver(digest_info);
  // PK11_Sign adds the RSA padding but does not hash or name the hash, which is why it is given
  // the whole DigestInfo.
  if (PK11_Sign(m_key.get(), &signature_item, &digest_item) != SECSuccess) {
    m_store->ReportTokenFailure("sign");
    return {KeyStoreStatus::kFailed, {}};
  }
  // NSS sets len to the bytes it really wrote; the buffer was sized from PK11_SignatureLen.
  signature.resize(signature_item.len);
  return {KeyStoreStatus::kOk, std::move(signature)};
}
}  // namespace ardo::nss
