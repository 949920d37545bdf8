// What the files of this folder share: the open store's state, and the
// certificate, key and context classes the store hands out. Private to
// platform/nss, like the NSS headers it includes (through nss_handles.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "certificate/keychain/key_store.h"
#include "platform/nss/nss_handles.h"
#include "platform/settings/token_settings.h"

namespace ardo::nss {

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
// What a listing or a narrowed search hands out, in the store's order.
using StoreItems = std::vector<std::unique_ptr<KeyStoreItem>>;

inline SECItem ItemOver(std::span<const unsigned char> bytes) {
  // NSS takes non-const items for input it only reads.
  return SECItem{siBuffer, const_cast<unsigned char*>(bytes.data()),
                 static_cast<unsigned int>(bytes.size())};
}

inline std::span<const unsigned char> BytesOf(const SECItem& item) {
  if (item.data == nullptr) return {};
  return {item.data, item.len};
}

inline bool LessBytes(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// One NSS_InitContext. Everything made under it holds it, so NSS is shut down
// (for this context) only after its last certificate, key and slot are gone.
class NssLibrary {
 public:
  static std::shared_ptr<NssLibrary> Acquire();

 private:
  explicit NssLibrary(UniqueInitContext context) : m_context(std::move(context)) {}
  UniqueInitContext m_context;
};

// Calls call again, after a short and growing wait, while it fails with an
// NSS error that a busy or locked database gives; true once it succeeds.
// Bounded: a failure after the last try is reported as one.
bool RetryWhileBusy(const std::function<bool()>& call);

// A PKCS #11 session of our own on one slot (the database's or the user's
// token's), for what NSS's public calls do not offer: searches by any
// template, raw reads, stored copies of session objects, deletions that are
// confirmed. Busy answers are retried as RetryWhileBusy does.
class Pkcs11Session {
 public:
  explicit Pkcs11Session(PK11SlotInfo* slot);
  ~Pkcs11Session();
  Pkcs11Session(const Pkcs11Session&) = delete;
  Pkcs11Session& operator=(const Pkcs11Session&) = delete;

  bool ok() const { return m_session != CK_INVALID_HANDLE; }
  // The handles of every object matching the template; nullopt on failure.
  std::optional<std::vector<CK_OBJECT_HANDLE>> Find(std::span<const CK_ATTRIBUTE> search);
  struct ReadResult {
    CK_RV answer = CKR_GENERAL_ERROR;
    Bytes value;
  };
  ReadResult Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
  // A stored (CKA_TOKEN) copy of a session object with all its attributes;
  // CK_INVALID_HANDLE on failure.
  CK_OBJECT_HANDLE CopyAsStoredObject(CK_OBJECT_HANDLE object);
  // CKR_OK only once the slot no longer has the object.
  CK_RV Destroy(CK_OBJECT_HANDLE object);

 private:
  CK_FUNCTION_LIST_PTR m_functions = nullptr;
  CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
};

using SharedPrivateKey = std::shared_ptr<SECKEYPrivateKey>;

// Session copies of stored private keys, made once a key is read, so that
// signing does not decrypt the stored key again each time. A copy is used
// only for the stored object it was made from (same handle, same CKA_ID):
// a key another process deleted or replaced is found missing or different
// in the store first. The copies are NSS session objects: no key bytes are
// held here. They go when the key is deleted, when the store is found
// locked, when the store closes and at exit.
class SessionKeyCopies {
 public:
  SessionKeyCopies();
  ~SessionKeyCopies();
  SessionKeyCopies(const SessionKeyCopies&) = delete;
  SessionKeyCopies& operator=(const SessionKeyCopies&) = delete;

  // The copy of stored, made now when there is none for this identity.
  // Null when the copy could not be made.
  SharedPrivateKey For(SECKEYPrivateKey& stored, std::span<const unsigned char> key_id);
  // The copy of the stored object with that handle and CKA_ID, if one was made; null otherwise.
  SharedPrivateKey Existing(CK_OBJECT_HANDLE stored, std::span<const unsigned char> key_id) const;
  // Keeps session_key as the copy of the stored object with that handle and CKA_ID.
  void Keep(CK_OBJECT_HANDLE stored, Bytes key_id, UniquePrivateKey session_key);
  void Drop(CK_OBJECT_HANDLE stored);
  void DropAll();
  std::size_t size() const;

 private:
  struct Copy {
    Bytes key_id;
    SharedPrivateKey key;
  };
  mutable std::mutex m_mutex;
  std::map<CK_OBJECT_HANDLE, Copy> m_copies;
};

// A stored certificate as a search reads it, kept by object handle: a
// certificate object never changes, so its DER is read once per process.
struct CachedCertificate {
  Bytes der;
  UniqueArena arena;
  CERTCertificate* certificate = nullptr;
  ParsedName issuer;
  ParsedName subject;
};

// A PKCS #11 module loaded for the user's token (see docs/tokens.md), shared
// by every store of the process that uses it; unloaded with the last.
class TokenModule;

// The token that holds a store's keys and user certificates, when the
// user's setting names one.
struct UserToken {
  std::shared_ptr<TokenModule> module;
  // Declared after the module: the slot goes before the module unloads.
  UniqueSlot slot;
  std::string description;  // "token 'LABEL' (module PATH)", for prompts and log lines
  settings::TokenSettings settings;
};

// Loads the module the setting names and finds its token; nullopt (with a
// problem line reported) when the module does not load or has no such token.
std::optional<UserToken> OpenUserToken(const std::shared_ptr<NssLibrary>& library,
                                       const settings::TokenSettings& settings);

// What every object of one open store shares. The slot is declared after the
// library so that the database closes before NSS's context shuts down, and
// the session copies after the slot, so that they go first.
struct StoreState {
  std::shared_ptr<NssLibrary> library;
  // The store's own database. It holds the keys and the user's
  // certificates unless a token does (key_slot()), and always the service's
  // root certificate.
  UniqueUserDatabaseSlot database_slot;
  // The user's token, when their setting names one.
  std::optional<UserToken> user_token;
  std::string path;
  std::shared_ptr<KeyStorePasswordPrompt> prompt;
  // The secret given last was wrong (the next prompt says so).
  bool password_was_wrong = false;
  bool pin_was_wrong = false;
  SessionKeyCopies session_keys;
  std::mutex certificate_cache_mutex;
  // By slot and object handle (handles are per slot).
  std::map<std::pair<PK11SlotInfo*, CK_OBJECT_HANDLE>, std::shared_ptr<const CachedCertificate>>
      certificate_cache;

  // Where key pairs and user certificates live: the token, or the database.
  PK11SlotInfo* key_slot() const {
    return user_token ? user_token->slot.get() : database_slot.get();
  }
  // The slot is the user's token (not the store's own database).
  bool IsTokenSlot(const PK11SlotInfo* candidate) const {
    return user_token && candidate == user_token->slot.get();
  }
  // Where a certificate is stored: a self-signed one (the service's root) in
  // the database, any other where the keys are.
  PK11SlotInfo* CertificateSlotFor(const CERTCertificate& certificate) const;
  // Every slot that certificates are searched in: the key slot first.
  std::vector<PK11SlotInfo*> CertificateSlots() const;

  // Drops the session copies when the database is logged out (their objects
  // went with the login).
  void ForgetCopiesIfLocked();
  // A failed search of the slot: kFailed, with a problem line when the slot
  // is the user's token.
  KeyStoreResult<StoreItems> SearchFailed(PK11SlotInfo* failed) const;

  // Logs in to where the keys are: the token (UnlockToken) or the database.
  KeyStoreStatus Unlock();
  // Logs in to the database, asking through the prompt: for a new password
  // when the database has none yet, for the password when it is locked
  // (nss_prompt_policy.h decides the prompts).
  KeyStoreStatus UnlockDatabase();
  // Logs in to the token, asking once for its PIN; a locked PIN is not asked
  // for (nss_prompt_policy.h). Every failure is reported as a problem line.
  KeyStoreStatus UnlockToken();
  // Reports a failed operation on the token, saying whether it is still there.
  void ReportTokenFailure(const std::string& operation) const;
  // The chosen token still answers in its slot (asked afresh): a token taken
  // out, or a software token whose files went, does not.
  bool TokenIsReachable() const;
  // For a store on a token: false, with a problem line, when it is not
  // reachable. Always true for the software store.
  bool CheckTokenReachable() const;
};

// Writes "KeyStore: LINE" to the plug-in's log.
void ReportStoreProblem(const std::string& line);

// The token in the slot, asked now, is the one the setting names.
bool TokenAnswersTo(PK11SlotInfo* slot, const settings::TokenSettings& settings);

// Reads the user's token setting (settings::ReadTokenSettings) and, when it
// names a token, opens it as the home of the store's keys. False, with a
// problem line reported, when the setting is unusable or the token cannot be
// opened: the store is then not opened at all, so that no key meant for the
// token lands in the software store.
bool AttachUserToken(StoreState& state);

// ---------------------------------------------------------------- keys ----

// Every private or public key of the key slot, in the store's order (see
// nss_key_store.h); private keys only while the store is unlocked.
KeyStoreResult<StoreItems> CopyStoredPrivateKeys(const std::shared_ptr<StoreState>& state);
KeyStoreResult<StoreItems> CopyStoredPublicKeys(const std::shared_ptr<StoreState>& state);
// Private keys labelled exactly so, with or without a terminating zero (a
// template matches whole values only).
KeyStoreResult<StoreItems> PrivateKeysByLabel(const std::shared_ptr<StoreState>& state,
                                              const Bytes& label);

// RSAPublicKey DER (SEQUENCE of modulus and exponent, minimal INTEGERs).
Bytes EncodeRsaPublicKey(const SECKEYPublicKey& key);

// The private key's CKA_ID as read from its object; empty when it has none
// or the read fails.
Bytes StoredKeyId(SECKEYPrivateKey& key);

// NSS's holder for the stored RSA private key with this handle (NSS's own
// look-ups by CKA_ID may answer with a session copy of the same key).
UniquePrivateKey StoredRsaPrivateKey(PK11SlotInfo* slot, CK_OBJECT_HANDLE handle);

class NssKey final : public KeyStoreKey {
 public:
  NssKey(std::shared_ptr<StoreState> store, UniquePublicKey key)
      : m_store(std::move(store)), m_public(std::move(key)) {}
  NssKey(std::shared_ptr<StoreState> store, UniquePrivateKey key)
      : m_store(std::move(store)), m_private(std::move(key)) {}

  ItemClass Class() const override;

  const StoreState& store() const { return *m_store; }
  SECKEYPrivateKey* private_key() const { return m_private.get(); }
  SECKEYPublicKey* public_key() const { return m_public.get(); }

  const CSSM_KEY* KeyRecord() const override;
  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override;
  KeyStoreStatus ModifyAttribute(ItemAttribute attribute,
                                 std::span<const unsigned char> value) override;
  KeyStoreStatus Delete() override;

  // Sort key of a listed key (a private key's CKA_ID and a zero byte, or a
  // public key's raw bytes; then its label). The label read for it is kept
  // with this object: a listing is a snapshot, and the search that made it
  // reads each label next. Read fresh again once the label is written.
  Bytes ListingSortKey();
  // A private key found by a search: its CKA_ID and label as just read.
  void SetListed(Bytes key_id, Bytes label);
  // A private key's CKA_ID as read when it was found (read now if it was not).
  const Bytes& KeyId() const;

 private:
  void MakeRecord() const;

  std::shared_ptr<StoreState> m_store;
  UniquePublicKey m_public;
  UniquePrivateKey m_private;
  std::optional<Bytes> m_listed_label;
  mutable std::optional<Bytes> m_key_id;
  mutable bool m_record_made = false;
  mutable bool m_record_valid = false;
  mutable Bytes m_raw;
  mutable CSSM_KEY m_record{};
};

// Raw public key records go out as they are: NSS keeps no wrapped form of
// a public key, and private keys are never exported.
class NssExportContext final : public KeyExportContext {
 public:
  KeyStoreStatus WrapKey(const CSSM_KEY& key, CSSM_KEY& wrapped) override;
};

// SHA-1 with RSA, PKCS #1 v1.5. The digest is taken here and the DigestInfo
// signed with PK11_Sign (CKM_RSA_PKCS) rather than through SGN_* or
// SEC_SignData: those consult the process-wide algorithm policy, which a
// system may set to refuse SHA-1 signatures, while the issuing service needs
// exactly these; PK11_Sign needs no change to the policy of the whole process.
class NssSignatureContext final : public SignatureContext {
 public:
  NssSignatureContext(std::shared_ptr<StoreState> store, SharedPrivateKey key)
      : m_store(std::move(store)), m_key(std::move(key)) {}

  KeyStoreStatus Init() override;
  KeyStoreStatus Update(std::span<const unsigned char> data) override;
  KeyStoreResult<Bytes> Final() override;

 private:
  std::shared_ptr<StoreState> m_store;
  SharedPrivateKey m_key;
  UniqueDigestContext m_digest;
};

// -------------------------------------------------------- certificates ----

// Every certificate object of the certificate slots, read from them now, in
// the store's order (ascending DER, each once).
KeyStoreResult<StoreItems> CopyStoredCertificates(const std::shared_ptr<StoreState>& state);
// Certificates whose stored serial number denotes this number (least
// significant byte first).
KeyStoreResult<StoreItems> CertificatesBySerialNumber(const std::shared_ptr<StoreState>& state,
                                                      const Bytes& least_significant_first);
// Certificates with a name attribute of this type whose value, up to its
// first zero byte, is the text.
KeyStoreResult<StoreItems> CertificatesByNameAttribute(const std::shared_ptr<StoreState>& state,
                                                       const Bytes& type, const std::string& text);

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
std::optional<DecodedCertificate> DecodeCertificate(std::span<const unsigned char> der);
ParsedName ParseName(const CERTName& name);

class NssCertificate final : public KeyStoreCertificate {
 public:
  // A certificate decoded into an arena of its own (DecodeCertificate).
  // store is null for a certificate parsed from bytes: it is no store's item,
  // even when a store holds the same certificate.
  NssCertificate(std::shared_ptr<NssLibrary> library, std::shared_ptr<StoreState> store,
                 DecodedCertificate decoded);

  std::span<const unsigned char> Der() const override { return BytesOf(m_certificate->derCert); }
  const ParsedName* Issuer() const override { return &m_issuer; }
  const ParsedName* Subject() const override { return &m_subject; }

  std::unique_ptr<KeyStoreKey> CopyPublicKey() const override;
  KeyStoreStatus VerifySignedBy(const KeyStoreCertificate& issuer) const override;
  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override;
  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char>) override;
  // Removes the certificate from this store only: SEC_DeletePermCertificate
  // would remove it from every NSS database of the process that holds it.
  KeyStoreStatus Delete() override;

 private:
  std::shared_ptr<NssLibrary> m_library;
  std::shared_ptr<StoreState> m_store;
  // Owns what m_certificate points at.
  UniqueArena m_arena;
  const CERTCertificate* m_certificate;
  ParsedName m_issuer;
  ParsedName m_subject;
};

// A DER INTEGER of these content bytes.
Bytes DerInteger(std::span<const unsigned char> content);

// The store's objects holding exactly this certificate, found by issuer and
// serial number (both searchable by index) and compared by DER; nullopt
// when the search failed.
std::optional<std::vector<CK_OBJECT_HANDLE>> FindStoredCertificates(
    Pkcs11Session& session, const CERTCertificate& certificate);

// NSS wants one nickname for all certificates of a subject and different
// nicknames for different subjects: derive it from the subject's DER.
std::string NicknameFor(const CERTCertificate& certificate);

// How many session copies of private keys an NSS store holds now (0 for
// another store).
std::size_t SessionKeyCopyCount(const keychain::KeyStore& store);

}  // namespace ardo::nss
