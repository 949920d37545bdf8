#include "certificate/keychain/key_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace ardo::keychain {

void KeyStoreSecret::SetLength(std::size_t length) noexcept {
  length = std::min(length, kCapacity - 1);
  buffer_.data()[length] = '\0';
  length_ = std::strlen(buffer_.data());
}

// Text longer than kCapacity - 1 is cut without an error.
void KeyStoreSecret::Assign(std::string_view text) noexcept {
  const std::size_t length = std::min(text.size(), kCapacity - 1);
  std::copy_n(text.data(), length, buffer_.data());
  SetLength(length);
}

void KeyStoreSecret::Wipe() noexcept {
  buffer_.Wipe();
  length_ = 0;
}

namespace {

std::mutex g_services_mutex;
std::mutex g_problem_sink_mutex;
std::function<void(const std::string&)> g_problem_sink;
std::shared_ptr<KeyStoreServices> g_services;

// A public key with its own copy of the bytes. It belongs to no store, so reading or changing
// attributes and deleting answer kNotInStore.
class RawPublicKey final : public KeyStoreKey {
 public:
  RawPublicKey(std::span<const unsigned char> raw_key, std::uint32_t key_size_bits)
      : bytes_(raw_key.begin(), raw_key.end()) {
    record_.KeyHeader.BlobType = CSSM_KEYBLOB_RAW;
    record_.KeyHeader.Format = CSSM_KEYBLOB_RAW_FORMAT_PKCS1;
    record_.KeyHeader.AlgorithmId = CSSM_ALGID_RSA;
    record_.KeyHeader.KeyClass = CSSM_KEYCLASS_PUBLIC_KEY;
    record_.KeyHeader.LogicalKeySizeInBits = key_size_bits;
    record_.KeyHeader.KeyUsage = CSSM_KEYUSE_ENCRYPT | CSSM_KEYUSE_VERIFY;
    // The record borrows bytes_, so the vector must not change after this, and the pointer is good
    // only while this key lives.
    record_.KeyData = CSSM_DATA{bytes_.size(), bytes_.data()};
  }

  ItemClass Class() const override { return ItemClass::kPublicKey; }
  KeyStoreResult<std::vector<unsigned char>> CopyAttribute(ItemAttribute) const override {
    return {KeyStoreStatus::kNotInStore, {}};
  }
  KeyStoreStatus ModifyAttribute(ItemAttribute, std::span<const unsigned char>) override {
    return KeyStoreStatus::kNotInStore;
  }
  KeyStoreStatus Delete() override { return KeyStoreStatus::kNotInStore; }
  const CSSM_KEY* KeyRecord() const override { return &record_; }

 private:
  std::vector<unsigned char> bytes_;
  CSSM_KEY record_{};
};

}  // namespace

void SetKeyStoreProblemSink(std::function<void(const std::string&)> sink) {
  const std::lock_guard lock(g_problem_sink_mutex);
  g_problem_sink = std::move(sink);
}

void ReportKeyStoreProblem(const std::string& line) {
  const std::lock_guard lock(g_problem_sink_mutex);
  // The sink runs under the lock, so lines from several threads arrive one at a time. It must not
  // report a problem or replace the sink itself, as the mutex is not recursive. Without a sink the
  // line is dropped.
  if (g_problem_sink) g_problem_sink(line);
}

void SetKeyStoreServices(std::shared_ptr<KeyStoreServices> services) {
  const std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

std::shared_ptr<KeyStoreServices> GetKeyStoreServices() {
  const std::lock_guard lock(g_services_mutex);
  // The caller gets a shared reference, so the services outlive a replacement made during a call,
  // and opening a store does not hold the mutex.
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
