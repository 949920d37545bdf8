// An in-memory key store for tests of the keychain functions: certificates
// are described rather than parsed, and faults the NSS store rarely shows
// (an unreadable label, a failing search) can be set up directly.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "certificate/keychain/key_store.h"

namespace ardo::keychain::testing {

using Bytes = std::vector<unsigned char>;

inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct FakeNameEntry {
  CSSM_OID type;
  Bytes value;
  unsigned char string_tag = 0x0C;
};

// What a fake certificate is: its DER stands for it.
struct FakeCertificateContents {
  static FakeCertificateContents Of(Bytes der) {
    FakeCertificateContents contents;
    contents.der = std::move(der);
    return contents;
  }
  Bytes der;
  std::vector<FakeNameEntry> issuer;
  std::vector<FakeNameEntry> subject;
  Bytes serial;      // most significant byte first, as a store keeps it
  Bytes public_key;  // raw key bytes; empty: no public key
  Bytes signed_by;   // the raw public key its signature verifies with; empty: none
};

class FakeCertificate final : public KeyStoreCertificate {
 public:
  FakeCertificate(FakeCertificateContents contents, bool in_store)
      : contents_(std::move(contents)), in_store_(in_store) {
    issuer_ = NameOf(contents_.issuer);
    subject_ = NameOf(contents_.subject);
  }
  std::span<const unsigned char> Der() const override { return contents_.der; }
  const ParsedName* Issuer() const override { return &issuer_; }
  const ParsedName* Subject() const override { return &subject_; }
  std::unique_ptr<KeyStoreKey> CopyPublicKey() const override {
    if (contents_.public_key.empty()) return nullptr;
    return MakeRawPublicKey(contents_.public_key, 1024);
  }
  KeyStoreStatus VerifySignedBy(const KeyStoreCertificate& issuer) const override {
    const auto* fake = dynamic_cast<const FakeCertificate*>(&issuer);
    return fake != nullptr && !contents_.signed_by.empty() &&
                   contents_.signed_by == fake->contents().public_key
               ? KeyStoreStatus::kOk
               : KeyStoreStatus::kNotAccepted;
  }
  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override {
    if (!in_store_) return {KeyStoreStatus::kNotInStore, {}};
    if (attribute != ItemAttribute::kSerialNumber) return {KeyStoreStatus::kNotFound, {}};
    return {KeyStoreStatus::kOk, contents_.serial};
  }
  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char>) override {
    return KeyStoreStatus::kNotAccepted;
  }
  KeyStoreStatus Delete() override {
    if (!in_store_) return KeyStoreStatus::kNotInStore;
    if (delete_status != KeyStoreStatus::kOk) return delete_status;
    deleted = true;
    if (deletions) ++*deletions;
    return KeyStoreStatus::kOk;
  }
  const FakeCertificateContents& contents() const { return contents_; }
  bool deleted = false;
  KeyStoreStatus delete_status = KeyStoreStatus::kOk;  // what Delete answers
  std::shared_ptr<int> deletions;  // the store's count of deletes, when listed from one

 private:
  static ParsedName NameOf(const std::vector<FakeNameEntry>& entries) {
    ParsedName name;
    for (const auto& entry : entries) {
      name.rdns.push_back(
          {NameTypeValue{entry.type, entry.string_tag, {entry.value.size(), entry.value.data()}}});
    }
    return name;
  }
  FakeCertificateContents contents_;
  bool in_store_;
  ParsedName issuer_;
  ParsedName subject_;
};

class FakeServices final : public KeyStoreServices {
 public:
  // DER the fake accepts as a certificate: registered descriptions, or anything
  // starting with a SEQUENCE tag (a certificate without names).
  void Register(FakeCertificateContents contents) { specs_[contents.der] = std::move(contents); }

  KeyStoreResult<std::unique_ptr<KeyStore>> Open(std::string_view,
                                                 std::shared_ptr<KeyStorePasswordPrompt>) override {
    return {KeyStoreStatus::kFailed, nullptr};
  }
  KeyStoreResult<std::unique_ptr<KeyStore>> Create(
      std::string_view, std::shared_ptr<KeyStorePasswordPrompt>) override {
    return {KeyStoreStatus::kFailed, nullptr};
  }
  KeyStoreResult<std::unique_ptr<KeyStoreCertificate>> CreateCertificateFromDer(
      std::span<const unsigned char> der) override {
    const Bytes bytes(der.begin(), der.end());
    if (const auto found = specs_.find(bytes); found != specs_.end()) {
      return {KeyStoreStatus::kOk, std::make_unique<FakeCertificate>(found->second, false)};
    }
    if (bytes.empty() || bytes[0] != 0x30) return {KeyStoreStatus::kNotAccepted, nullptr};
    return {KeyStoreStatus::kOk,
            std::make_unique<FakeCertificate>(FakeCertificateContents::Of(bytes), false)};
  }

 private:
  std::map<Bytes, FakeCertificateContents> specs_;
};

class FakePrivateKey final : public KeyStoreKey {
 public:
  explicit FakePrivateKey(std::optional<Bytes> label) : label_(std::move(label)) {
    record_.KeyHeader.BlobType = CSSM_KEYBLOB_REFERENCE;
    record_.KeyHeader.KeyClass = CSSM_KEYCLASS_PRIVATE_KEY;
  }
  ItemClass Class() const override { return ItemClass::kPrivateKey; }
  KeyStoreResult<Bytes> CopyAttribute(ItemAttribute attribute) const override {
    if (attribute != ItemAttribute::kLabel || !label_) return {KeyStoreStatus::kFailed, {}};
    return {KeyStoreStatus::kOk, *label_};
  }
  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char> value) override {
    label_ = Bytes(value.begin(), value.end());
    return KeyStoreStatus::kOk;
  }
  KeyStoreStatus Delete() override {
    if (delete_status != KeyStoreStatus::kOk) return delete_status;
    if (deletions) ++*deletions;
    return KeyStoreStatus::kOk;
  }
  const CSSM_KEY* KeyRecord() const override { return &record_; }
  KeyStoreStatus delete_status = KeyStoreStatus::kOk;
  std::shared_ptr<int> deletions;  // the store's count of deletes

 private:
  std::optional<Bytes> label_;  // nullopt: the label cannot be read
  CSSM_KEY record_{};
};

// Lists copies of what it holds, in the order they were put in.
class FakeKeyStore final : public KeyStore {
 public:
  std::vector<FakeCertificateContents> certificates;
  std::vector<std::optional<Bytes>> private_key_labels;
  KeyStoreStatus search_status = KeyStoreStatus::kOk;  // what every search answers
  // What the listed items' Delete answers (the store keeps them either way).
  KeyStoreStatus certificate_delete_status = KeyStoreStatus::kOk;
  KeyStoreStatus private_key_delete_status = KeyStoreStatus::kOk;
  int add_calls = 0;
  // After this many listings of private keys, the keys are gone (another
  // process deleted them); nullopt: they stay.
  std::optional<int> private_key_listings_left;
  std::shared_ptr<int> deletions = std::make_shared<int>(0);  // items deleted through listings

  const std::string& Path() const override { return path_; }
  KeyStoreResult<KeyPair> CreateKeyPair(const KeyPairAttributes&) override {
    return {KeyStoreStatus::kFailed, {}};
  }
  KeyStoreStatus AddCertificate(const KeyStoreCertificate& certificate) override {
    ++add_calls;
    const Bytes der(certificate.Der().begin(), certificate.Der().end());
    for (const auto& held : certificates) {
      if (held.der == der) return KeyStoreStatus::kDuplicateItem;
    }
    const auto* fake = dynamic_cast<const FakeCertificate*>(&certificate);
    certificates.push_back(fake ? fake->contents() : FakeCertificateContents::Of(der));
    return KeyStoreStatus::kOk;
  }
  KeyStoreResult<std::vector<std::unique_ptr<KeyStoreItem>>> CopyItems(
      ItemClass item_class) override {
    if (search_status != KeyStoreStatus::kOk) return {search_status, {}};
    std::vector<std::unique_ptr<KeyStoreItem>> items;
    if (item_class == ItemClass::kCertificate) {
      for (const auto& contents : certificates) {
        auto certificate = std::make_unique<FakeCertificate>(contents, true);
        certificate->delete_status = certificate_delete_status;
        certificate->deletions = deletions;
        items.push_back(std::move(certificate));
      }
    } else if (item_class == ItemClass::kPrivateKey) {
      if (private_key_listings_left && (*private_key_listings_left)-- <= 0) {
        private_key_labels.clear();
      }
      for (const auto& label : private_key_labels) {
        auto key = std::make_unique<FakePrivateKey>(label);
        key->delete_status = private_key_delete_status;
        key->deletions = deletions;
        items.push_back(std::move(key));
      }
    }
    return {KeyStoreStatus::kOk, std::move(items)};
  }
  KeyStoreResult<std::unique_ptr<KeyExportContext>> CreateExportContext() override {
    return {KeyStoreStatus::kFailed, nullptr};
  }
  KeyStoreStatus AuthorizeSigning(const KeyStoreKey&) override { return KeyStoreStatus::kFailed; }
  KeyStoreResult<std::unique_ptr<SignatureContext>> CreateSignatureContext(
      std::uint32_t, const KeyStoreKey&) override {
    return {KeyStoreStatus::kFailed, nullptr};
  }

 private:
  std::string path_ = "fake";
};

}  // namespace ardo::keychain::testing
