// A PKCS #11 module with one token whose user PIN is locked, for the tests:
// it answers what NSS asks while loading a module and opening sessions, says
// CKF_USER_PIN_LOCKED in the token's flags, holds no objects and refuses
// everything else. Every C_Login is written down, one line each, in the file
// that ARDO_TEST_LOGIN_RECORD names, so that a test can tell whether the PIN
// was tried.
#include <pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The caller gets one static function table from C_GetFunctionList and reaches everything else
// through it. No call changes what a later one answers: there is one fixed slot and one fixed
// session handle, so session handles go unchecked and closing has nothing to release. The only
// trace a call leaves is the line Login appends to its record file.
constexpr CK_SLOT_ID kSlot = 1;
constexpr CK_SESSION_HANDLE kSession = 1;

// A PKCS #11 text field: blank-padded, not terminated.
template <std::size_t kSize>
void Pad(CK_UTF8CHAR (&field)[kSize], const char* text) {
  // Blanks go in first, then the text without its terminator: "Ardo locked" takes 11 bytes of the
  // 32-byte label and leaves 21 blanks. Longer text is cut at the field's size.
  std::memset(field, ' ', kSize);
  std::memcpy(field, text, std::min(kSize, std::strlen(text)));
}

// Every function of the list that this module does not offer.
template <typename Function>
struct Refused;
// Takes the pointer type apart so that Call has exactly the signature of the entry it fills, with
// no cast.
template <typename... Arguments>
struct Refused<CK_RV (*)(Arguments...)> {
  static CK_RV Call(Arguments...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

CK_RV Initialize(CK_VOID_PTR) { return CKR_OK; }
CK_RV Finalize(CK_VOID_PTR) { return CKR_OK; }

CK_RV GetInfo(CK_INFO_PTR info) {
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  *info = CK_INFO{};
  info->cryptokiVersion = CK_VERSION{2, 20};
  Pad(info->manufacturerID, "Ardo tests");
  Pad(info->libraryDescription, "Locked PIN stand-in");
  return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  // A null slots asks only for the number. A buffer with no room gets the needed count along with
  // the error, so the caller can retry.
  if (slots != nullptr) {
    if (*count < 1) {
      *count = 1;
      return CKR_BUFFER_TOO_SMALL;
    }
    slots[0] = kSlot;
  }
  *count = 1;
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  *info = CK_SLOT_INFO{};
  Pad(info->slotDescription, "Locked PIN stand-in slot");
  Pad(info->manufacturerID, "Ardo tests");
  info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE;
  return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  *info = CK_TOKEN_INFO{};
  Pad(info->label, "Ardo locked");
  Pad(info->manufacturerID, "Ardo tests");
  Pad(info->model, "stand-in");
  Pad(info->serialNumber, "LOCKED0001");
  // A PIN is set and required, yet locked: a caller that reads these flags learns this before
  // trying C_Login.
  info->flags =
      CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED;
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMaxPinLen = 32;
  info->ulMinPinLen = 4;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  return CKR_OK;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR count) {
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  *count = 0;
  return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR session) {
  if (slot != kSlot) return CKR_SLOT_ID_INVALID;
  if (session == nullptr) return CKR_ARGUMENTS_BAD;
  *session = kSession;
  return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV CloseAllSessions(CK_SLOT_ID) { return CKR_OK; }

// The state stays public because Login never succeeds.
CK_RV GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) {
  if (info == nullptr) return CKR_ARGUMENTS_BAD;
  *info = CK_SESSION_INFO{kSlot, CKS_RW_PUBLIC_SESSION, CKF_SERIAL_SESSION | CKF_RW_SESSION, 0};
  return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
  // Append mode keeps the lines of earlier calls, and closing at once flushes each line. Without
  // the variable, or if the file cannot be opened, the answer is the same.
  if (const char* record = std::getenv("ARDO_TEST_LOGIN_RECORD"); record != nullptr) {
    if (std::FILE* file = std::fopen(record, "a"); file != nullptr) {
      std::fputs("C_Login\n", file);
      std::fclose(file);
    }
  }
  return CKR_PIN_LOCKED;
}

CK_RV Logout(CK_SESSION_HANDLE) { return CKR_USER_NOT_LOGGED_IN; }

// Any template is accepted; the search then ends at once, since success with a count of 0 means no
// more matches.
CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; }
CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR count) {
  if (count == nullptr) return CKR_ARGUMENTS_BAD;
  *count = 0;
  return CKR_OK;
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE) { return CKR_OK; }

// No search hands out an object handle, so whatever arrives here is invalid.
CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return CKR_OBJECT_HANDLE_INVALID;
}

CK_FUNCTION_LIST MakeFunctionList() {
  CK_FUNCTION_LIST list{};
  list.version = CK_VERSION{2, 20};
// The header expands this macro once per function, giving each entry a refusal of its own type
// instead of a null pointer.
#define CK_PKCS11_FUNCTION_INFO(name) list.name = &Refused<decltype(list.name)>::Call;
#define CK_PKCS11_2_0_ONLY 1
#include <pkcs11f.h>
#undef CK_PKCS11_2_0_ONLY
#undef CK_PKCS11_FUNCTION_INFO
  // These assignments must follow the include, which would otherwise overwrite them with refusals.
  list.C_Initialize = Initialize;
  list.C_Finalize = Finalize;
  list.C_GetInfo = GetInfo;
  list.C_GetSlotList = GetSlotList;
  list.C_GetSlotInfo = GetSlotInfo;
  list.C_GetTokenInfo = GetTokenInfo;
  list.C_GetMechanismList = GetMechanismList;
  list.C_OpenSession = OpenSession;
  list.C_CloseSession = CloseSession;
  list.C_CloseAllSessions = CloseAllSessions;
  list.C_GetSessionInfo = GetSessionInfo;
  list.C_Login = Login;
  list.C_Logout = Logout;
  list.C_FindObjectsInit = FindObjectsInit;
  list.C_FindObjects = FindObjects;
  list.C_FindObjectsFinal = FindObjectsFinal;
  list.C_GetAttributeValue = GetAttributeValue;
  return list;
}

// Static storage keeps the pointer given to callers valid while the module is loaded.
CK_FUNCTION_LIST g_functions = MakeFunctionList();

}  // namespace

// Loaders look this name up in the library, hence C linkage and default visibility. The caller
// receives a pointer to the shared table and must not free it.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR functions) {
  if (functions == nullptr) return CKR_ARGUMENTS_BAD;
  *functions = &g_functions;
  return CKR_OK;
}
