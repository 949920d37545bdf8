#include "programs/ardo-service/service_core.h"

#include <openssl/crypto.h>

#include <fstream>
#include <sstream>

#include "programs/ardo-service/store_choice.h"

namespace ardo::service_program {

namespace {
std::optional<service::Bytes> ReadKeyFileBytes(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  return service::FromHex(text);
}

template <typename Task>
void RunHousekeepingTask(Task task) {
  try {
    task();
  } catch (const service::StoreError&) {
  }
}
}  // namespace

std::optional<service::SealingKey> ReadSealingKeyFile(const std::string& path) {
  auto bytes = ReadKeyFileBytes(path);
  if (!bytes) return std::nullopt;
  return service::SealingKey::FromBytes(std::move(*bytes));
}

std::optional<service::SaltKey> ReadSaltKeyFile(const std::string& path) {
  auto bytes = ReadKeyFileBytes(path);
  if (!bytes || bytes->size() != service::SealingKey::kLength) return std::nullopt;
  service::SaltKey key = service::SaltKey::DerivedFrom(bytes->data(), bytes->size());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

std::unique_ptr<ServiceCore> ServiceCore::Open(const Settings& settings, std::string* error) {
  auto core = std::make_unique<ServiceCore>();
  core->settings = settings;
  core->keys = service::RsaKeyRing::LoadFrom(settings.rsa_keys, error);
  if (!core->keys) return nullptr;
  core->authority = service::CertificateAuthority::Load(settings.ca_certificate_file,
                                                        settings.ca_key_file, error);
  if (!core->authority) return nullptr;
  core->sealing_key = ReadSealingKeyFile(settings.at_rest_key_file);
  if (!core->sealing_key) {
    *error =
        "the at-rest key file does not hold 64 hexadecimal digits: " + settings.at_rest_key_file;
    return nullptr;
  }
  // Salts are authenticated under a key derived from the at-rest key, which
  // every instance of a site holds alike.
  core->settings.login.salt_key = *ReadSaltKeyFile(settings.at_rest_key_file);
  const service::LoginSettings& login = core->settings.login;
  try {
    core->store = OpenStore(settings, StoreUse::kRequests);
    core->housekeeping_store_ = OpenStore(settings, StoreUse::kHousekeeping);
    service::Store& store = *core->store;
    core->throttle.emplace(store, core->clock);
    core->envelope_login.emplace(store, *core->keys, *core->throttle, core->clock, login);
  } catch (const service::StoreError& failure) {
    *error = failure.what();
    return nullptr;
  }
  service::Store& store = *core->store;
  core->salts.emplace(store, core->clock, login);
  core->digest_login.emplace(store, *core->sealing_key, *core->throttle, core->clock, login);
  core->enrolment.emplace(store, *core->authority, core->clock,
                          service::EnrolmentSettings{settings.enrolment_code_lifetime_s,
                                                     settings.certificate_validity_days});
  core->confirmation.emplace(store, core->clock, settings.challenge_lifetime_s);
  return core;
}

void RemoveOldRows(service::Store& store, const service::LoginThrottle& throttle, std::int64_t now,
                   const service::HousekeepingBatches& batches) {
  RunHousekeepingTask([&] { store.RemoveExpiredItems(now, batches); });
  RunHousekeepingTask([&] { throttle.Housekeeping(store, batches); });
}

void ServiceCore::StartHousekeeping() {
  housekeeping_ = std::thread([this] {
    // Removing rows takes the store's write lock, one short batch at a time
    // (HousekeepingBatches), and ends at the next batch once the service
    // stops. A checkpoint takes no lock that writers wait for. The first
    // removal comes a second after the start, then one a minute.
    constexpr int kRoundsPerRemoval = 60;
    service::HousekeepingBatches batches;
    batches.stop = [this] { return stopping_.load(); };
    int round = 0;
    std::unique_lock lock(housekeeping_mutex_);
    while (!housekeeping_wake_.wait_for(lock, std::chrono::seconds(1),
                                        [this] { return stopping_.load(); })) {
      lock.unlock();
      // Each task on its own: one that fails (busy or failing now, tried
      // again next round) does not keep the others from running.
      RunHousekeepingTask([&] { housekeeping_store_->Checkpoint(); });
      if (round++ % kRoundsPerRemoval == 0) {
        RemoveOldRows(*housekeeping_store_, *throttle, clock(), batches);
      }
      lock.lock();
    }
  });
}

ServiceCore::~ServiceCore() {
  if (housekeeping_.joinable()) {
    {
      std::lock_guard lock(housekeeping_mutex_);
      stopping_ = true;
    }
    housekeeping_wake_.notify_all();
    housekeeping_.join();
  }
  if (housekeeping_store_) {
    try {
      housekeeping_store_->Checkpoint();
    } catch (const service::StoreError&) {
    }
  }
}

}  // namespace ardo::service_program
