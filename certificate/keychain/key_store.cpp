#include "certificate/keychain/key_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/secure_wipe.h"

namespace ardo::keychain {

KeyStoreSecret::~KeyStoreSecret() { Wipe(); }

void KeyStoreSecret::SetLength(std::size_t length) noexcept {
  length = std::min(length, kCapacity - 1);
  m_buffer[length] = '\0';
  m_length = std::strlen(m_buffer.data());
}

void KeyStoreSecret::Assign(std::string_view text) noexcept {
  const std::size_t length = std::min(text.size(), kCapacity - 1);
  std::copy_n(text.data(), length, m_buffer.data());
  SetLength(length);
}

void KeyStoreSecret::Wipe() noexcept {
  SecureWipe(m_buffer.data(), m_buffer.size());
  m_length = 0;
}

namespace {

std::mutex g_services_mutex;
std::shared_ptr<KeyStoreServices> g_services;

class RawPublicKey final : public KeyStoreKey {
 public:
  RawPublicKey(std::span<const unsigned char> raw_key, std::uint32_t key_size_bits)
      : m_bytes(raw_key.begin(), raw_key.end()) {
    m_record.KeyHeader.BlobType = CSSM_KEYBLOB_RAW;
    m_record.KeyHeader.Format = CSSM_KEYBLOB_RAW_FORMAT_PKCS1;
    m_record.KeyHeader.AlgorithmId = CSSM_ALGID_RSA;
    m_record.KeyHeader.KeyClass = CSSM_KEYCLASS_PUBLIC_KEY;
    m_record.KeyHeader.LogicalKeySizeInBits = key_size_bits;
    m_record.KeyHeader.KeyUsage = CSSM_KEYUSE_ENCRYPT | CSSM_KEYUSE_VERIFY;
    m_record.KeyData = CSSM_DATA{m_bytes.size(), m_bytes.data()};
  }

  ItemClass Class() const override { return ItemClass::kPublicKey; }
  KeyStoreResult<std::vector<unsigned char>> CopyAttribute(ItemAttribute) const override {
    return {KeyStoreStatus::kNotInStore, {}};
  }
  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char>) override {
    return KeyStoreStatus::kNotInStore;
  }
  KeyStoreStatus Delete() override { return KeyStoreStatus::kNotInStore; }
  const CSSM_KEY* KeyRecord() const override { return &m_record; }

 private:
  std::vector<unsigned char> m_bytes;
  CSSM_KEY m_record{};
};

}  // namespace

void SetKeyStoreServices(std::shared_ptr<KeyStoreServices> services) {
  const std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

std::shared_ptr<KeyStoreServices> GetKeyStoreServices() {
  const std::lock_guard lock(g_services_mutex);
  return g_services;
}

KeyStoreResult<std::unique_ptr<KeyStore>> OpenKeyStore(
    std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) {
  const auto services = GetKeyStoreServices();
  if (!services) return {KeyStoreStatus::kFailed, nullptr};
  return services->Open(path, std::move(prompt));
}

KeyStoreResult<std::unique_ptr<KeyStore>> CreateKeyStore(
    std::string_view path, std::shared_ptr<KeyStorePasswordPrompt> prompt) {
  const auto services = GetKeyStoreServices();
  if (!services) return {KeyStoreStatus::kFailed, nullptr};
  return services->Create(path, std::move(prompt));
}

std::unique_ptr<KeyStoreKey> MakeRawPublicKey(std::span<const unsigned char> raw_key,
                                              std::uint32_t key_size_bits) {
  return std::make_unique<RawPublicKey>(raw_key, key_size_bits);
}

}  // namespace ardo::keychain
