#include "platform/nss/nss_key_store.h"

#include <fcntl.h>
#include <prerror.h>
#include <secerr.h>
#include <secmod.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {

namespace {

using keychain::KeyStore;

constexpr PRUint32 kInitFlags = NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT |
                                NSS_INIT_FORCEOPEN | NSS_INIT_PK11RELOAD | NSS_INIT_NOPK11FINALIZE |
                                NSS_INIT_PK11THREADSAFE;

}  // namespace

std::shared_ptr<NssLibrary> NssLibrary::Acquire() {
  NSSInitContext* context = NSS_InitContext("", "", "", "", nullptr, kInitFlags);
  if (context == nullptr) return nullptr;
  return std::shared_ptr<NssLibrary>(new NssLibrary(UniqueInitContext(context)));
}

// --------------------------------------------------------------- store ----

namespace {

CK_FLAGS OperationFlagsOf(std::uint32_t usage) {
  CK_FLAGS flags = 0;
  if (usage & CSSM_KEYUSE_ENCRYPT) flags |= CKF_ENCRYPT;
  if (usage & CSSM_KEYUSE_DECRYPT) flags |= CKF_DECRYPT;
  if (usage & CSSM_KEYUSE_SIGN) flags |= CKF_SIGN;
  if (usage & CSSM_KEYUSE_VERIFY) flags |= CKF_VERIFY;
  return flags;
}

// An RSA pair made in slot with these NSS attribute flags, allowed the
// operations of the attributes' usages; either key may be null on failure.
std::pair<UniquePublicKey, UniquePrivateKey> GenerateRsaPair(PK11SlotInfo* slot,
                                                             PK11RSAGenParams& parameters,
                                                             PK11AttrFlags flags,
                                                             const KeyPairAttributes& attributes) {
  const CK_FLAGS operations =
      OperationFlagsOf(attributes.public_usage) | OperationFlagsOf(attributes.private_usage);
  constexpr CK_FLAGS kOperationMask = CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_WRAP |
                                      CKF_UNWRAP | CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;
  SECKEYPublicKey* public_key = nullptr;
  SECKEYPrivateKey* private_key =
      PK11_GenerateKeyPairWithOpFlags(slot, CKM_RSA_PKCS_KEY_PAIR_GEN, &parameters, &public_key,
                                      flags, operations, kOperationMask, nullptr);
  return {UniquePublicKey(public_key), UniquePrivateKey(private_key)};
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
    if (m_state->user_token) return CreateKeyPairOnToken(attributes, parameters);
    // The private key is a private, sensitive object: NSS stores it encrypted
    // under the store's password and never hands it out in the clear.
    // The pair is made as session objects and then copied to the store:
    // made on the store directly, NSS would encrypt the new key and then read
    // it back for its pairwise check, and the request's signature would read
    // it once more, each read a password-based key derivation.
    const bool permanent = (attributes.private_attributes & CSSM_KEYATTR_PERMANENT) != 0;
    PK11AttrFlags flags = PK11_ATTR_PRIVATE | PK11_ATTR_SENSITIVE | PK11_ATTR_SESSION;
    flags |= (attributes.private_attributes & CSSM_KEYATTR_EXTRACTABLE) ? PK11_ATTR_EXTRACTABLE
                                                                        : PK11_ATTR_UNEXTRACTABLE;
    auto [public_owner, private_owner] =
        GenerateRsaPair(m_state->database_slot.get(), parameters, flags, attributes);
    if (!private_owner || !public_owner) return {KeyStoreStatus::kFailed, {}};
    if (permanent && !StorePair(public_owner, private_owner)) return {KeyStoreStatus::kFailed, {}};
    KeyPair pair;
    pair.public_key = std::make_unique<NssKey>(m_state, std::move(public_owner));
    pair.private_key = std::make_unique<NssKey>(m_state, std::move(private_owner));
    return {KeyStoreStatus::kOk, std::move(pair)};
  }

  KeyStoreStatus AddCertificate(const KeyStoreCertificate& certificate) override {
    SECItem der = ItemOver(certificate.Der());
    if (der.len == 0) return KeyStoreStatus::kNotAccepted;
    const std::optional<DecodedCertificate> decoded = DecodeCertificate(certificate.Der());
    if (!decoded) return KeyStoreStatus::kNotAccepted;
    PK11SlotInfo* const slot = m_state->CertificateSlotFor(*decoded->certificate);
    const bool on_token = m_state->IsTokenSlot(slot);
    if (on_token) {
      // A token takes new objects only after its PIN.
      const KeyStoreStatus unlocked = m_state->UnlockToken();
      if (unlocked != KeyStoreStatus::kOk) return unlocked;
    }
    Pkcs11Session session(slot);
    const auto stored = [&] {
      const auto found = FindStoredCertificates(session, *decoded->certificate);
      return found && !found->empty();
    };
    if (stored()) return KeyStoreStatus::kDuplicateItem;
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
      if (stored()) return KeyStoreStatus::kDuplicateItem;
      if (error != SEC_ERROR_ADDING_CERT) break;
    }
    if (on_token) m_state->ReportTokenFailure("store the certificate");
    return KeyStoreStatus::kFailed;
  }

  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyItems(
      ItemClass item_class) override {
    if (!m_state->CheckTokenReachable()) return {KeyStoreStatus::kFailed, {}};
    switch (item_class) {
      case ItemClass::kCertificate:
        return CopyStoredCertificates(m_state);
      case ItemClass::kPrivateKey:
        return CopyStoredPrivateKeys(m_state);
      case ItemClass::kPublicKey:
        return CopyStoredPublicKeys(m_state);
    }
    return {KeyStoreStatus::kNotAccepted, {}};
  }

  // Narrowed by PKCS #11 templates: certificates by serial number, private
  // keys by label; certificates by a name attribute from the kept DER of
  // each certificate object (see CertificatesByNameAttribute). The caller
  // compares every candidate, so each set holds at least the items that
  // could pass, in the order CopyItems gives them.
  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyCandidates(
      ItemClass item_class, const keychain::ItemSearchHint& hint) override {
    using Kind = keychain::ItemSearchHint::Kind;
    if (!m_state->CheckTokenReachable()) return {KeyStoreStatus::kFailed, {}};
    if (item_class == ItemClass::kCertificate && hint.kind == Kind::kSerialNumber) {
      return CertificatesBySerialNumber(m_state, hint.bytes);
    }
    if (item_class == ItemClass::kCertificate && hint.kind == Kind::kNameAttribute) {
      return CertificatesByNameAttribute(m_state, hint.bytes, hint.text);
    }
    if (item_class == ItemClass::kPrivateKey && hint.kind == Kind::kWholeLabel) {
      return PrivateKeysByLabel(m_state, hint.bytes);
    }
    return CopyItems(item_class);
  }

  std::size_t SessionKeyCopyCount() const { return m_state->session_keys.size(); }

  KeyStoreResult<std::unique_ptr<KeyExportContext>> CreateExportContext() override {
    return {KeyStoreStatus::kOk, std::make_unique<NssExportContext>()};
  }

  KeyStoreStatus AuthorizeSigning(const KeyStoreKey& private_key) override {
    const NssKey* const key = OwnPrivateKey(private_key);
    if (key == nullptr) return KeyStoreStatus::kNotAccepted;
    const KeyStoreStatus unlocked = m_state->Unlock();
    if (unlocked != KeyStoreStatus::kOk) return unlocked;
    // The record's usage holds the key's CKA_SIGN; a record made while the
    // store was locked may not, so the stored key is then asked.
    const CSSM_KEY* const record = key->KeyRecord();
    if (record != nullptr && (record->KeyHeader.KeyUsage & CSSM_KEYUSE_SIGN) != 0) {
      return KeyStoreStatus::kOk;
    }
    SECKEYPrivateKey* const nss_key = key->private_key();
    return PK11_HasAttributeSet(nss_key->pkcs11Slot, nss_key->pkcs11ID, CKA_SIGN, PR_FALSE)
               ? KeyStoreStatus::kOk
               : KeyStoreStatus::kNotAccepted;
  }

  KeyStoreResult<std::unique_ptr<SignatureContext>> CreateSignatureContext(
      std::uint32_t algorithm, const KeyStoreKey& private_key) override {
    const NssKey* const key = OwnPrivateKey(private_key);
    if (algorithm != CSSM_ALGID_SHA1WithRSA || key == nullptr ||
        key->private_key()->keyType != rsaKey) {
      return {KeyStoreStatus::kNotAccepted, nullptr};
    }
    if (m_state->user_token) {
      // A token's key never leaves it: the token signs with the key itself.
      SharedPrivateKey on_token(SECKEY_CopyPrivateKey(key->private_key()),
                                SECKEY_DestroyPrivateKey);
      if (!on_token) return {KeyStoreStatus::kFailed, nullptr};
      return {KeyStoreStatus::kOk,
              std::make_unique<NssSignatureContext>(m_state, std::move(on_token))};
    }
    m_state->ForgetCopiesIfLocked();
    // The key was found in the store by this operation: its copy serves it
    // when the copy was made of the same object.
    SharedPrivateKey copy = m_state->session_keys.For(*key->private_key(), key->KeyId());
    if (!copy) return {KeyStoreStatus::kFailed, nullptr};
    return {KeyStoreStatus::kOk, std::make_unique<NssSignatureContext>(m_state, std::move(copy))};
  }

 private:
  // A pair made on the token itself, its private key sensitive and never
  // extractable whatever the attributes ask: the token signs with it.
  KeyStoreResult<KeyPair> CreateKeyPairOnToken(const KeyPairAttributes& attributes,
                                               PK11RSAGenParams& parameters) {
    const bool permanent = (attributes.private_attributes & CSSM_KEYATTR_PERMANENT) != 0;
    const PK11AttrFlags flags = (permanent ? PK11_ATTR_TOKEN : PK11_ATTR_SESSION) |
                                PK11_ATTR_PRIVATE | PK11_ATTR_SENSITIVE | PK11_ATTR_UNEXTRACTABLE;
    auto [public_owner, private_owner] =
        GenerateRsaPair(m_state->key_slot(), parameters, flags, attributes);
    if (!private_owner || !public_owner) {
      m_state->ReportTokenFailure("make a key pair");
      // One key without the other is no pair: nothing half-made stays.
      if (private_owner && permanent) {
        PK11_DeleteTokenPrivateKey(private_owner.release(), PR_TRUE);
      }
      if (public_owner && permanent) PK11_DeleteTokenPublicKey(public_owner.release());
      return {KeyStoreStatus::kFailed, {}};
    }
    KeyPair pair;
    pair.public_key = std::make_unique<NssKey>(m_state, std::move(public_owner));
    pair.private_key = std::make_unique<NssKey>(m_state, std::move(private_owner));
    return {KeyStoreStatus::kOk, std::move(pair)};
  }

  // Copies a pair of session keys to the store: the public key first, so
  // that a crash in between leaves only a public key, which no search
  // visits. On success both owners refer to the stored objects and the
  // session private key stays as the stored key's session copy; on failure
  // nothing of the pair is left in the store.
  bool StorePair(UniquePublicKey& public_key, UniquePrivateKey& private_key) {
    PK11SlotInfo* const slot = m_state->database_slot.get();
    Pkcs11Session session(slot);
    const CK_OBJECT_HANDLE stored_public = session.CopyAsStoredObject(public_key->pkcs11ID);
    if (stored_public == CK_INVALID_HANDLE) return false;
    SECKEYPrivateKey* stored_private = nullptr;
    RetryWhileBusy([&] {
      stored_private = PK11_ConvertSessionPrivKeyToTokenPrivKey(private_key.get(), nullptr);
      return stored_private != nullptr;
    });
    if (stored_private == nullptr) {
      session.Destroy(stored_public);
      return false;
    }
    UniquePrivateKey stored(stored_private);
    // The session public key is no longer needed: its holder now names the
    // stored object, which SECKEY_DestroyPublicKey leaves in the store.
    PK11_DestroyObject(slot, public_key->pkcs11ID);
    public_key->pkcs11ID = stored_public;
    m_state->session_keys.Keep(stored->pkcs11ID, StoredKeyId(*stored), std::move(private_key));
    private_key = std::move(stored);
    return true;
  }

  // A private key of this very store, or null.
  const NssKey* OwnPrivateKey(const KeyStoreKey& key) const {
    const auto* const nss_key = dynamic_cast<const NssKey*>(&key);
    if (nss_key == nullptr || nss_key->private_key() == nullptr ||
        nss_key->private_key()->pkcs11Slot != m_state->key_slot()) {
      return nullptr;
    }
    return nss_key;
  }

  std::shared_ptr<StoreState> m_state;
};

// ------------------------------------------------------------ services ----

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

std::atomic<unsigned> g_database_number{0};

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
    // The path goes into an NSS module specification inside quotes.
    if (!settings::IsQuotableSpecificationText(path_view, PATH_MAX)) {
      return {KeyStoreStatus::kNotAccepted, nullptr};
    }
    auto state = std::make_shared<StoreState>();
    state->library = NssLibrary::Acquire();
    if (!state->library) return {KeyStoreStatus::kFailed, nullptr};
    // The user's token first: an unusable setting or token leaves no store behind.
    if (!AttachUserToken(*state)) return {KeyStoreStatus::kFailed, nullptr};
    std::string path(path_view);
    if (create) {
      if (!MakeDirectories(path)) return {KeyStoreStatus::kFailed, nullptr};
    } else if (!IsDirectory(path)) {
      return {KeyStoreStatus::kNotFound, nullptr};
    }

    const StoreDirectoryLock lock(path);
    // Token descriptions are at most 32 bytes and should differ between the
    // databases open in one process. Another process writing to the
    // database can make the open fail as busy: tried again, bounded.
    const bool opened = RetryWhileBusy([&] {
      const std::string specification = "configdir='sql:" + path +
                                        "' tokenDescription='Ardo key store " +
                                        std::to_string(++g_database_number) + "'";
      state->database_slot.reset(SECMOD_OpenUserDB(specification.c_str()));
      if (state->database_slot && PK11_IsPresent(state->database_slot.get())) return true;
      state->database_slot.reset();
      return false;
    });
    if (!opened) return {KeyStoreStatus::kFailed, nullptr};
    state->path = std::move(path);
    state->prompt = std::move(prompt);
    if (create && PK11_NeedUserInit(state->database_slot.get())) {
      const KeyStoreStatus initialised = state->UnlockDatabase();
      if (initialised != KeyStoreStatus::kOk) return {initialised, nullptr};
    }
    return {KeyStoreStatus::kOk, std::make_unique<NssKeyStore>(std::move(state))};
  }

  std::mutex m_mutex;
  std::shared_ptr<NssLibrary> m_parse_library;
};

}  // namespace

std::size_t SessionKeyCopyCount(const keychain::KeyStore& store) {
  const auto* const nss_store = dynamic_cast<const NssKeyStore*>(&store);
  return nss_store == nullptr ? 0 : nss_store->SessionKeyCopyCount();
}

std::shared_ptr<keychain::KeyStoreServices> MakeNssKeyStoreServices() {
  return std::make_shared<NssKeyStoreServices>();
}

}  // namespace ardo::nss
