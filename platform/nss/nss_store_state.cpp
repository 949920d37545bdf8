// What one open store does with its slots: which slot holds what, logging
// in to the database or the user's token, and reporting the token's failures.
#include <prerror.h>
#include <secerr.h>

#include <string>
#include <vector>

#include "platform/nss/nss_prompt_policy.h"
#include "platform/nss/nss_store_internal.h"

namespace ardo::nss {

// Self-signed is judged by names alone: issuer and subject must be the same DER bytes, and no
// signature is checked. Without a token both branches give the database slot.
PK11SlotInfo* StoreState::CertificateSlotFor(const CERTCertificate& certificate) const {
  return SECITEM_ItemsAreEqual(&certificate.derIssuer, &certificate.derSubject)
             ? database_slot.get()
             : key_slot();
}

// Without a token the key slot is the database, so it is listed once; naming it twice would search
// the same objects twice.
std::vector<PK11SlotInfo*> StoreState::CertificateSlots() const {
  if (!user_token) return {database_slot.get()};
  return {user_token->slot.get(), database_slot.get()};
}

KeyStoreStatus StoreState::Unlock() { return user_token ? UnlockToken() : UnlockDatabase(); }

// Needs user_token to be set, which Unlock() checks before it chooses this path. There is one
// attempt per call and no loop as in UnlockDatabase, because a wrong PIN can bring a token closer
// to locking itself.
KeyStoreStatus StoreState::UnlockToken() {
  PK11SlotInfo* const slot_of_token = user_token->slot.get();
  if (!CheckTokenReachable()) return KeyStoreStatus::kFailed;
  if (!PK11_NeedLogin(slot_of_token) || PK11_IsLoggedIn(slot_of_token, nullptr)) {
    return KeyStoreStatus::kOk;
  }
  // Read anew for each prompt: the PIN flags in it can change after a wrong try, and
  // TokenPinPrompt decides by them whether to ask at all.
  CK_TOKEN_INFO info{};
  if (PK11_GetTokenInfo(slot_of_token, &info) != SECSuccess) {
    ReportTokenFailure("be read");
    return KeyStoreStatus::kFailed;
  }
  const auto asked = TokenPinPrompt(user_token->description, info.flags, pin_was_wrong);
  if (!asked) {
    ReportStoreProblem(user_token->description +
                       ": the PIN is locked; unlock it with the token's own tools");
    return KeyStoreStatus::kFailed;
  }
  KeyStoreSecret pin;
  if (!prompt || !prompt->Ask(*asked, pin)) {
    ReportStoreProblem(user_token->description + ": no PIN was given");
    return KeyStoreStatus::kDeclined;
  }
  if (PK11_CheckUserPassword(slot_of_token, pin.c_str()) == SECSuccess) {
    pin_was_wrong = false;
    return KeyStoreStatus::kOk;
  }
  // Taken before anything else runs, since a later NSS or NSPR call may replace the thread's error
  // code that the branches below depend on.
  const PRErrorCode error = PR_GetError();
  pin.Wipe();
  if (error == SEC_ERROR_BAD_PASSWORD) {
    // Stays set across calls until a login succeeds, so a declined prompt in between does not
    // clear it.
    pin_was_wrong = true;
    ReportStoreProblem(user_token->description + ": wrong PIN");
    return KeyStoreStatus::kBadPassword;
  }
  if (error == SEC_ERROR_LOCKED_PASSWORD) {
    ReportStoreProblem(user_token->description +
                       ": the PIN is locked; unlock it with the token's own tools");
    return KeyStoreStatus::kFailed;
  }
  ReportTokenFailure("log in");
  return KeyStoreStatus::kFailed;
}

bool StoreState::TokenIsReachable() const {
  if (!user_token) return true;
  // Presence alone is not enough: another token may have been put in the same slot, so its label
  // or serial number is compared again.
  return PK11_IsPresent(user_token->slot.get()) &&
         TokenAnswersTo(user_token->slot.get(), user_token->settings);
}

bool StoreState::CheckTokenReachable() const {
  if (TokenIsReachable()) return true;
  ReportStoreProblem(user_token->description + ": the token is not present (removed?)");
  return false;
}

void StoreState::ReportTokenFailure(const std::string& operation) const {
  if (!user_token) return;
  // Saved before TokenIsReachable(), whose own NSS calls can overwrite the error of the operation
  // being reported.
  const PRErrorCode error = PR_GetError();
  const bool present = TokenIsReachable();
  ReportStoreProblem(user_token->description + ": could not " + operation +
                     (present ? " (error " + std::to_string(error) + ")"
                              : ": the token is not present (removed?)"));
}

void StoreState::ForgetCopiesIfLocked() {
  PK11SlotInfo* const database = database_slot.get();
  if (PK11_NeedLogin(database) && !PK11_IsLoggedIn(database, nullptr)) session_keys.DropAll();
}

KeyStoreStatus StoreState::UnlockDatabase() {
  ForgetCopiesIfLocked();
  PK11SlotInfo* const database = database_slot.get();
  if (PK11_NeedUserInit(database)) {
    KeyStoreSecret secret;
    if (!prompt || !prompt->Ask(NewStorePrompt(path), secret)) return KeyStoreStatus::kDeclined;
    if (PK11_InitPin(database, "", secret.c_str()) != SECSuccess) return KeyStoreStatus::kFailed;
    // Setting the password need not leave the slot logged in, so the same secret is used for a
    // login if one is still needed; kOk then means the keys can be used.
    if (PK11_NeedLogin(database) && !PK11_IsLoggedIn(database, nullptr) &&
        PK11_CheckUserPassword(database, secret.c_str()) != SECSuccess) {
      return KeyStoreStatus::kFailed;
    }
    return KeyStoreStatus::kOk;
  }
  if (!PK11_NeedLogin(database) || PK11_IsLoggedIn(database, nullptr)) return KeyStoreStatus::kOk;
  // Ends on success, on a declined prompt, on an error other than a wrong password, or when
  // UnlockPrompt returns nothing. The count starts at 0 in each call, while password_was_wrong
  // outlives the call, so even a first prompt can mention an earlier failure.
  for (int tries = 0;; ++tries) {
    const auto asked = UnlockPrompt(path, tries, password_was_wrong);
    if (!asked) return KeyStoreStatus::kBadPassword;
    KeyStoreSecret secret;
    if (!prompt || !prompt->Ask(*asked, secret)) return KeyStoreStatus::kDeclined;
    // Logs in without PK11_SetPasswordFunc, which is process-wide.
    if (PK11_CheckUserPassword(database, secret.c_str()) == SECSuccess) {
      password_was_wrong = false;
      return KeyStoreStatus::kOk;
    }
    if (PR_GetError() != SEC_ERROR_BAD_PASSWORD) return KeyStoreStatus::kFailed;
    password_was_wrong = true;
  }
}

KeyStoreResult<StoreItems> StoreState::SearchFailed(PK11SlotInfo* failed) const {
  // Call this straight after the failed search: the report takes its error number from the
  // thread's current NSS error. A failure in the database adds no problem line here.
  if (IsTokenSlot(failed)) ReportTokenFailure("search the token");
  return {KeyStoreStatus::kFailed, {}};
}

}  // namespace ardo::nss
