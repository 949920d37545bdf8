// PKCS #11 searches, attribute reads, copies and deletions on one slot (the
// store's database or the user's token), through the module's own function
// list in a session of our own; and the bounded retries of busy answers.
#include <prerror.h>
#include <secerr.h>

#include <chrono>
#include <thread>

#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {
namespace {

// SQLite's busy and locked answers reach PKCS #11 as general or device
// errors (as does a full disk): worth another try after a short wait.
bool MayBeBusy(CK_RV answer) { return answer == CKR_GENERAL_ERROR || answer == CKR_DEVICE_ERROR; }

bool MayBeBusyError(PRErrorCode error) {
  return error == SEC_ERROR_PKCS11_GENERAL_ERROR || error == SEC_ERROR_PKCS11_DEVICE_ERROR ||
         error == SEC_ERROR_IO || error == SEC_ERROR_BAD_DATABASE;
}

constexpr std::size_t kFirstReadBytes = 2048;

// Waits 5, 10, 20 ... ms between tries: about 1.3 s in all before a busy
// answer counts as a failure.
constexpr int kBusyAttempts = 9;

void WaitBeforeAttempt(int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
}

template <typename Call>
CK_RV RetryWhileBusy(Call call) {
  CK_RV answer = call();
  for (int attempt = 0; MayBeBusy(answer) && attempt + 1 < kBusyAttempts; ++attempt) {
    WaitBeforeAttempt(attempt);
    answer = call();
  }
  return answer;
}

}  // namespace

bool RetryWhileBusy(const std::function<bool()>& call) {
  if (call()) return true;
  for (int attempt = 0; attempt + 1 < kBusyAttempts; ++attempt) {
    if (!MayBeBusyError(PR_GetError())) return false;
    WaitBeforeAttempt(attempt);
    if (call()) return true;
  }
  return false;
}

Pkcs11Session::Pkcs11Session(PK11SlotInfo* slot) {
  SECMODModule* const module = PK11_GetModule(slot);
  if (module == nullptr || module->functionList == nullptr) return;
  m_functions = static_cast<CK_FUNCTION_LIST_PTR>(module->functionList);
  const CK_SLOT_ID slot_id = PK11_GetSlotID(slot);
  const CK_RV opened = RetryWhileBusy([&] {
    return m_functions->C_OpenSession(slot_id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                      nullptr, &m_session);
  });
  if (opened != CKR_OK) m_session = CK_INVALID_HANDLE;
}

Pkcs11Session::~Pkcs11Session() {
  if (m_session != CK_INVALID_HANDLE) m_functions->C_CloseSession(m_session);
}

std::optional<std::vector<CK_OBJECT_HANDLE>> Pkcs11Session::Find(
    std::span<const CK_ATTRIBUTE> search) {
  if (!ok()) return std::nullopt;
  std::vector<CK_OBJECT_HANDLE> found;
  const CK_RV answer = RetryWhileBusy([&] {
    found.clear();
    // PKCS #11 takes non-const templates for input it only reads.
    CK_RV rv = m_functions->C_FindObjectsInit(m_session, const_cast<CK_ATTRIBUTE*>(search.data()),
                                              search.size());
    if (rv != CKR_OK) return rv;
    std::array<CK_OBJECT_HANDLE, 64> batch{};
    for (;;) {
      CK_ULONG count = 0;
      rv = m_functions->C_FindObjects(m_session, batch.data(), batch.size(), &count);
      if (rv != CKR_OK || count == 0) break;
      found.insert(found.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
    }
    const CK_RV finished = m_functions->C_FindObjectsFinal(m_session);
    return rv != CKR_OK ? rv : finished;
  });
  if (answer != CKR_OK) return std::nullopt;
  return found;
}

Pkcs11Session::ReadResult Pkcs11Session::Read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  if (!ok()) return {CKR_SESSION_HANDLE_INVALID, {}};
  Bytes value;
  const CK_RV answer = RetryWhileBusy([&] {
    // Most attributes read here (IDs, key types, certificates) fit this
    // buffer: one call instead of a length query and a read, each a query
    // of the database.
    value.assign(kFirstReadBytes, 0);
    CK_ATTRIBUTE attribute{type, value.data(), value.size()};
    CK_RV rv = m_functions->C_GetAttributeValue(m_session, object, &attribute, 1);
    const bool unavailable = attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION;
    if (rv == CKR_OK && unavailable) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (rv == CKR_OK && attribute.ulValueLen <= value.size()) {
      value.resize(attribute.ulValueLen);
      return rv;
    }
    // Too small (said, or a length beyond the buffer): the value's length first.
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) return rv;
    attribute = CK_ATTRIBUTE{type, nullptr, 0};
    rv = m_functions->C_GetAttributeValue(m_session, object, &attribute, 1);
    if (rv != CKR_OK) return rv;
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_TYPE_INVALID;
    value.assign(attribute.ulValueLen, 0);
    attribute.pValue = value.data();
    rv = m_functions->C_GetAttributeValue(m_session, object, &attribute, 1);
    value.resize(attribute.ulValueLen);
    return rv;
  });
  if (answer != CKR_OK) value.clear();
  return {answer, std::move(value)};
}

CK_OBJECT_HANDLE Pkcs11Session::CopyAsStoredObject(CK_OBJECT_HANDLE object) {
  if (!ok()) return CK_INVALID_HANDLE;
  CK_BBOOL stored = CK_TRUE;
  CK_ATTRIBUTE permanent{CKA_TOKEN, &stored, sizeof stored};
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  const CK_RV answer = RetryWhileBusy(
      [&] { return m_functions->C_CopyObject(m_session, object, &permanent, 1, &copy); });
  return answer == CKR_OK ? copy : CK_INVALID_HANDLE;
}

CK_RV Pkcs11Session::Destroy(CK_OBJECT_HANDLE object) {
  if (!ok()) return CKR_SESSION_HANDLE_INVALID;
  bool answered_ok = false;
  return RetryWhileBusy([&] {
    const CK_RV answer = m_functions->C_DestroyObject(m_session, object);
    // Gone after an earlier try that the check below could not confirm.
    if (answer == CKR_OBJECT_HANDLE_INVALID && answered_ok) return CKR_OK;
    if (answer != CKR_OK) return answer;
    answered_ok = true;
    // NSS's own database answers CKR_OK when SQLite could not write the
    // deletion (a full disk): only an object the store no longer has is gone.
    // Answered as a device error, which a busy database also gives.
    CK_OBJECT_CLASS object_class = 0;
    CK_ATTRIBUTE read{CKA_CLASS, &object_class, sizeof object_class};
    return m_functions->C_GetAttributeValue(m_session, object, &read, 1) ==
                   CKR_OBJECT_HANDLE_INVALID
               ? CKR_OK
               : CKR_DEVICE_ERROR;
  });
}

}  // namespace ardo::nss
