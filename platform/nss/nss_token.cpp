// The user's PKCS #11 token as the home of a store's keys and user
// certificates: loading its module, choosing its slot, and the problem lines
// of the key store. Logging in to it is the store's (nss_store_state.cpp).
#include <prerror.h>
#include <secerr.h>
#include <secmod.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {

class TokenModule {
 public:
  TokenModule(std::shared_ptr<NssLibrary> library, SECMODModule* module)
      : m_library(std::move(library)), m_module(module) {}
  // Both calls need NSS to be running. Members are destroyed after this body, so m_library is
  // still held here.
  ~TokenModule() {
    SECMOD_UnloadUserModule(m_module);
    SECMOD_DestroyModule(m_module);
  }
  TokenModule(const TokenModule&) = delete;
  TokenModule& operator=(const TokenModule&) = delete;

  SECMODModule* get() const { return m_module; }

 private:
  std::shared_ptr<NssLibrary> m_library;  // NSS stays up while the module is loaded
  SECMODModule* m_module;
};

namespace {

constexpr std::string_view kProblemPrefix = "KeyStore: ";

// PKCS #11 text fields have a fixed width, are filled up with blanks and have no terminating zero,
// hence the explicit length. A 16-byte serial number holding "1234" and 12 blanks gives "1234"; a
// field of blanks only gives an empty string. Leading and inner blanks stay.
std::string PaddedText(const unsigned char* text, std::size_t length) {
  std::string value(reinterpret_cast<const char*>(text), length);
  const auto last = value.find_last_not_of(' ');
  value.erase(last == std::string::npos ? 0 : last + 1);
  return value;
}

// One load of a module per process: a second C_Initialize of the same
// library in one process is refused by most modules.
std::shared_ptr<TokenModule> LoadModule(const std::shared_ptr<NssLibrary>& library,
                                        const std::string& path) {
  static std::mutex mutex;
  // Weak entries do not keep a module loaded. Once its last store is gone, lock() gives null and
  // the module is loaded again under the next number. The mutex is held through look-up and load,
  // so two threads cannot both load one path.
  static std::map<std::string, std::weak_ptr<TokenModule>> loaded;
  static std::atomic<unsigned> module_number{0};
  const std::lock_guard lock(mutex);
  if (auto existing = loaded[path].lock(); existing) return existing;
  // The path was checked for quotes, backslashes and control characters
  // when the setting was read: it cannot end the quoted value.
  const std::string specification =
      "library='" + path + "' name='Ardo token " + std::to_string(++module_number) + "'";
  SECMODModule* const module =
      SECMOD_LoadUserModule(const_cast<char*>(specification.c_str()), nullptr, PR_FALSE);
  if (module == nullptr) return nullptr;
  // NSS can return a module object although the library behind it did not load. Such an object is
  // only destroyed, not unloaded, so it must not reach a TokenModule, whose destructor does both.
  if (!module->loaded) {
    SECMOD_DestroyModule(module);
    return nullptr;
  }
  auto shared = std::make_shared<TokenModule>(library, module);
  loaded[path] = shared;
  return shared;
}

}  // namespace

void ReportStoreProblem(const std::string& line) {
  keychain::ReportKeyStoreProblem(std::string(kProblemPrefix) + line);
}

// An empty label selects the comparison by serial number; otherwise only the label counts. Either
// must match exactly once the padding is gone, including upper and lower case. A token that is not
// initialized is passed over whatever its fields hold.
bool TokenAnswersTo(PK11SlotInfo* slot, const settings::TokenSettings& settings) {
  CK_TOKEN_INFO info{};
  if (PK11_GetTokenInfo(slot, &info) != SECSuccess) return false;
  if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) return false;
  return settings.token_label.empty()
             ? PaddedText(info.serialNumber, sizeof info.serialNumber) == settings.token_serial
             : PaddedText(info.label, sizeof info.label) == settings.token_label;
}

std::optional<UserToken> OpenUserToken(const std::shared_ptr<NssLibrary>& library,
                                       const settings::TokenSettings& settings) {
  const std::string description = settings::DescribeToken(settings);
  // LoadModule puts the path between single quotes in the module specification, so this check has
  // to come before it, whoever filled in the settings.
  if (!settings::IsQuotableSpecificationText(settings.module_path, 4096)) {
    ReportStoreProblem(description + ": the module path cannot be used");
    return std::nullopt;
  }
  std::shared_ptr<TokenModule> module = LoadModule(library, settings.module_path);
  if (!module) {
    ReportStoreProblem(description + ": the module failed to load (error " +
                       std::to_string(PR_GetError()) + ")");
    return std::nullopt;
  }
  // Borrowed from the module's slot array, so it is valid only while the module is held. The loop
  // goes on after the first match to count the others: two tokens with the same label give 2, and
  // the store is refused rather than given an arbitrary one of them.
  PK11SlotInfo* chosen = nullptr;
  int matches = 0;
  for (int i = 0; i < module->get()->slotCount; ++i) {
    PK11SlotInfo* const slot = module->get()->slots[i];
    if (slot == nullptr || !PK11_IsPresent(slot) || !TokenAnswersTo(slot, settings)) continue;
    if (++matches == 1) chosen = slot;
  }
  if (matches == 0) {
    ReportStoreProblem(description + ": no such token is present");
    return std::nullopt;
  }
  if (matches > 1) {
    ReportStoreProblem(description +
                       ": several tokens answer to it; name the token by its serial number");
    return std::nullopt;
  }
  UserToken token;
  token.module = std::move(module);
  // Takes a reference of its own, which UniqueSlot later releases. The module was moved into token
  // just before, so the chosen slot is still alive here.
  token.slot.reset(PK11_ReferenceSlot(chosen));
  token.description = description;
  token.settings = settings;
  return token;
}

bool AttachUserToken(StoreState& state) {
  const settings::TokenSettingsResult read = settings::ReadTokenSettings();
  switch (read.status) {
    case settings::TokenSettingsStatus::kNone:
      // user_token stays empty, and key_slot() then gives the database.
      return true;
    case settings::TokenSettingsStatus::kInvalid:
      ReportStoreProblem("the token setting " + read.file + " " + read.problem +
                         "; the key store stays closed");
      return false;
    case settings::TokenSettingsStatus::kOk:
      break;
  }
  // The library must already be in the state, since the loaded module holds on to it.
  state.user_token = OpenUserToken(state.library, read.settings);
  return state.user_token.has_value();
}

}  // namespace ardo::nss
