// The key store as the keychain functions see it: a store at a path that holds
// certificates and RSA key pairs, item attributes, searches, key export and
// signing. The functions of this folder talk only to these classes; the
// store's implementation (platform/nss) is picked by the certificate bundle
// (certificate/control/bundle.cpp), or a test, and installed once with
// SetKeyStoreServices.
//
// Every object below is handed out through std::unique_ptr (or, for the
// C-shaped keychain functions, as a raw pointer owned by an AutoReleaseCF).
// Objects taken from a store keep what they need of it alive: releasing the
// store while one of its certificates or keys lives is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "certificate/keychain/cssm_types.h"
#include "certificate/keychain/key_store_prompt.h"

namespace ardo::keychain {

enum class KeyStoreStatus {
  kOk,
  kDuplicateItem,  // the certificate is already in the store (there is still one copy)
  kNotFound,       // no store at the path, or no such attribute
  kNotInStore,     // the object is not an item of a store (a parsed certificate)
  kNotAccepted,    // the input is not what the operation takes (bad DER, wrong key class)
  kDeclined,       // the user declined the password prompt
  kBadPassword,    // the password given was wrong every time it was asked
  kFailed          // the store refused or failed (damaged database, I/O error)
};

template <typename T>
struct KeyStoreResult {
  KeyStoreStatus status = KeyStoreStatus::kFailed;
  T value{};
  bool ok() const noexcept { return status == KeyStoreStatus::kOk; }
};

// The item classes a search visits (numbers of the record types they stand for).
enum class ItemClass : std::uint32_t {
  kPublicKey = 15,
  kPrivateKey = 16,
  kCertificate = 0x80001000,
};

// Item attributes by their four-character tags.
enum class ItemAttribute : std::uint32_t {
  kLabel = 0x6C61626C,         // 'labl': a key's label bytes
  kSerialNumber = 0x736E6272,  // 'snbr': a certificate's serial INTEGER content, MSB first
};

// Base of everything an AutoReleaseCF or AutoReleaseCCHandle holds.
class KeyStoreObject {
 public:
  KeyStoreObject() = default;
  virtual ~KeyStoreObject() = default;
  KeyStoreObject(const KeyStoreObject&) = delete;
  KeyStoreObject& operator=(const KeyStoreObject&) = delete;
};

// An object that may live in a store. Objects not taken from a store (a
// certificate parsed from text, the public key of a certificate) answer
// kNotInStore to the attribute and delete operations.
class KeyStoreItem : public KeyStoreObject {
 public:
  virtual ItemClass Class() const = 0;
  virtual KeyStoreResult<std::vector<unsigned char>> CopyAttribute(
      ItemAttribute attribute) const = 0;
  virtual KeyStoreStatus ModifyAttribute(ItemAttribute attribute,
                                         std::span<const unsigned char> value) = 0;
  // Removes the item from its store; the object stays valid but stale.
  virtual KeyStoreStatus Delete() = 0;
};

class KeyStoreKey : public KeyStoreItem {
 public:
  // The key's record. A public key's record is raw: KeyData holds its
  // RSAPublicKey bytes. A private key's record is a reference with empty
  // KeyData. Valid while this object lives; nullptr when unavailable.
  virtual const CSSM_KEY* KeyRecord() const = 0;
};

// One attribute of a name as a certificate carries it: type, the value's
// string tag, and the value's content bytes without tag and length, unconverted.
struct NameTypeValue {
  CSSM_OID type;
  unsigned char string_tag = 0;
  CSSM_DATA value;
};
using RelativeDistinguishedName = std::vector<NameTypeValue>;
struct ParsedName {
  std::vector<RelativeDistinguishedName> rdns;
};

class KeyStoreCertificate : public KeyStoreItem {
 public:
  ItemClass Class() const final { return ItemClass::kCertificate; }
  virtual std::span<const unsigned char> Der() const = 0;
  // Valid while this object lives; nullptr when the name is not available.
  virtual const ParsedName* Issuer() const = 0;
  virtual const ParsedName* Subject() const = 0;
  // A key (not an item of any store) whose raw record holds the contents of
  // the certificate's subjectPublicKey BIT STRING after its unused-bits byte:
  // for RSA, the RSAPublicKey bytes. nullptr when there is none.
  virtual std::unique_ptr<KeyStoreKey> CopyPublicKey() const = 0;
  // kOk when this certificate's signature verifies with the public key of
  // issuer. Only the signature is checked: no dates, extensions, names or
  // trust settings. kNotAccepted when it does not verify (or issuer has no
  // usable public key).
  virtual KeyStoreStatus VerifySignedBy(const KeyStoreCertificate& issuer) const = 0;
};

// A cryptographic context: what an AutoReleaseCCHandle holds.
class KeyStoreContext : public KeyStoreObject {};

class KeyExportContext : public KeyStoreContext {
 public:
  // Hands the key out unencrypted in its raw format. wrapped's KeyData points
  // at bytes that stay valid while the key object that gave `key` lives.
  virtual KeyStoreStatus WrapKey(const CSSM_KEY& key, CSSM_KEY& wrapped) = 0;
};

class SignatureContext : public KeyStoreContext {
 public:
  virtual KeyStoreStatus Init() = 0;
  virtual KeyStoreStatus Update(std::span<const unsigned char> data) = 0;
  virtual KeyStoreResult<std::vector<unsigned char>> Final() = 0;
};

// What a new key pair is made of, in the numbers of cssm_types.h.
struct KeyPairAttributes {
  std::uint32_t algorithm = CSSM_ALGID_RSA;
  std::uint32_t key_size_bits = 1024;
  std::uint32_t public_usage = 0;
  std::uint32_t public_attributes = 0;
  std::uint32_t private_usage = 0;
  std::uint32_t private_attributes = 0;
};

struct KeyPair {
  std::unique_ptr<KeyStoreKey> public_key;
  std::unique_ptr<KeyStoreKey> private_key;
};

// What a search is after, so that a store can hand out only the items that
// may match instead of every item of a class. The search still compares
// every item it gets.
struct ItemSearchHint {
  enum class Kind {
    kNone,
    // Certificates whose serial number, `bytes` least significant byte
    // first, is the same unsigned number.
    kSerialNumber,
    // Certificates with an issuer or subject attribute of the type whose
    // OID is `bytes` and whose value, up to its first zero byte, is `text`.
    kNameAttribute,
    // Private keys labelled exactly `bytes`, with or without a terminating zero.
    kWholeLabel,
  };
  Kind kind = Kind::kNone;
  std::vector<unsigned char> bytes;
  std::string text;
};

class KeyStore : public KeyStoreObject {
 public:
  virtual const std::string& Path() const = 0;

  // RSA with the public exponent 65537. Unlocks the store first when needed.
  virtual KeyStoreResult<KeyPair> CreateKeyPair(const KeyPairAttributes& attributes) = 0;

  // kOk when added now, kDuplicateItem when the same certificate was there
  // already; the store then holds exactly one copy either way.
  virtual KeyStoreStatus AddCertificate(const KeyStoreCertificate& certificate) = 0;

  // A snapshot of every item of the class, in the store's own stable order
  // (see the implementation). Private keys unlock the store first.
  virtual KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyItems(
      ItemClass item_class) = 0;

  // Items of the class the hint may match, in CopyItems' order; items the
  // hint rules out may be left out (see the implementation for what each
  // store narrows). By default, CopyItems.
  virtual KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyCandidates(
      ItemClass item_class, const ItemSearchHint& /*hint*/) {
    return CopyItems(item_class);
  }

  virtual KeyStoreResult<std::unique_ptr<KeyExportContext>> CreateExportContext() = 0;

  // The store is unlocked (asking through the prompt when it is locked) and the
  // key is one of its private keys that may sign.
  virtual KeyStoreStatus AuthorizeSigning(const KeyStoreKey& private_key) = 0;
  virtual KeyStoreResult<std::unique_ptr<SignatureContext>> CreateSignatureContext(
      std::uint32_t algorithm, const KeyStoreKey& private_key) = 0;
};

class KeyStoreServices {
 public:
  virtual ~KeyStoreServices() = default;
  // Opens the store at path; kNotFound when there is none. The prompt is kept
  // for unlocking later.
  virtual KeyStoreResult<std::unique_ptr<KeyStore>> Open(
      std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) = 0;
  // Creates the store at path (and missing parent directories), asking for the
  // new store's password. A store already there is opened, never replaced.
  virtual KeyStoreResult<std::unique_ptr<KeyStore>> Create(
      std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) = 0;
  // Parses an X.509 certificate in DER without storing it: the result is not
  // an item of any store, even when a store holds the same certificate.
  virtual KeyStoreResult<std::unique_ptr<KeyStoreCertificate>> CreateCertificateFromDer(
      std::span<const unsigned char> der) = 0;
};

// The services of the process, installed once by the bundle (or test) that
// picks the implementation. The keychain functions keep their signatures, so
// they reach the store's services through this one process-wide slot.
// Without them every keychain function fails.
void SetKeyStoreServices(std::shared_ptr<KeyStoreServices> services);
std::shared_ptr<KeyStoreServices> GetKeyStoreServices();

// Where a store says why an operation failed when the status alone would not
// tell the user (a token that is missing, locked or refuses its PIN, a module
// that does not load): one line of text, never a secret. The bundle sends
// these lines to its log; without a sink they are dropped.
void SetKeyStoreProblemSink(std::function<void(const std::string&)> sink);
void ReportKeyStoreProblem(const std::string& line);

// The installed services' Open and Create; kFailed when none are installed.
KeyStoreResult<std::unique_ptr<KeyStore>> OpenKeyStore(
    std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt);
KeyStoreResult<std::unique_ptr<KeyStore>> CreateKeyStore(
    std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt);

// A public key given by its raw RSAPublicKey bytes (copied), outside any store.
// key_size_bits goes into the record's header (0: not known).
std::unique_ptr<KeyStoreKey> MakeRawPublicKey(std::span<const unsigned char> raw_key,
                                              std::uint32_t key_size_bits = 0);

}  // namespace ardo::keychain

// Short names of the references the keychain functions take and give: the
// keychain, service and request code is written in them, so the key store
// behind can change without touching those signatures.
using SecKeychainRef = ardo::keychain::KeyStore*;
using SecKeychainItemRef = ardo::keychain::KeyStoreItem*;
using SecCertificateRef = ardo::keychain::KeyStoreCertificate*;
using SecKeyRef = ardo::keychain::KeyStoreKey*;
using CSSM_CC_HANDLE = ardo::keychain::KeyStoreContext*;
