/*
 * Issues challenges and judges the answers to them. IssueChallenge stores the exact message under
 * its nonce, and Confirm takes it back from the store, so a signature is checked against the
 * stored bytes and not against anything the caller sends. Confirm fills its result as it goes: a
 * refusal after the nonce was accepted still names the user and the payment.
 */
#include "service/confirmation.h"

#include <openssl/x509.h>

#include "service/bytes.h"
#include "service/certificate_authority.h"
#include "service/unique_items.h"

namespace ardo::service {
namespace {

constexpr std::string_view kMessageHeader = "Ardo payment confirmation\nnonce ";
constexpr std::size_t kSerialLength = 8;
// The signature size of a 1024-bit RSA key (1024 / 8); a complete answer is therefore 8 + 128 =
// 136 bytes.
constexpr std::size_t kSignatureLength = 128;

}  // namespace

const char* ConfirmationOutcomeText(ConfirmationOutcome outcome) {
  switch (outcome) {
    case ConfirmationOutcome::kConfirmed:
      return "confirmed";
    case ConfirmationOutcome::kNonceRefused:
      return "nonce unknown, used or expired";
    case ConfirmationOutcome::kMalformed:
      return "not a signature text";
    case ConfirmationOutcome::kUnknownCertificate:
      return "no such certificate issued to this user";
    case ConfirmationOutcome::kRevoked:
      return "certificate revoked";
    case ConfirmationOutcome::kExpired:
      return "certificate expired";
    case ConfirmationOutcome::kBadSignature:
      return "signature does not verify";
  }
  return "unknown";
}

std::optional<Challenge> Confirmation::IssueChallenge(std::string_view user,
                                                      std::string_view payment) {
  if (payment.size() > kLongestPaymentText || payment.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Each call of the lambda draws a new nonce and builds the message and the item from it, so the
  // three agree.
  return IssueUniqueItem(store_, [&] {
    Challenge challenge{ToHex(RandomBytes(16)), ""};
    const std::string text =
        std::string(kMessageHeader) + challenge.nonce + "\n" + std::string(payment);
    const Bytes message(text.begin(), text.end());
    challenge.message_base64 = ToBase64(message);
    IssuedItem item{ItemKind::kConfirmationNonce, challenge.nonce, std::string(user), message,
                    clock_() + lifetime_s_};
    return std::pair{std::move(challenge), std::move(item)};
  });
}

ConfirmationResult Confirmation::Confirm(std::string_view nonce,
                                         std::string_view signature_base64) {
  ConfirmationResult result;
  const std::int64_t now = clock_();
  // Issued nonces have 32 digits (16 bytes in hexadecimal); text longer than 64 is refused without
  // asking the store.
  const auto item = nonce.size() <= 64
                        ? store_.ConsumeItem(ItemKind::kConfirmationNonce, nonce, now)
                        : std::nullopt;
  if (!item) {
    result.outcome = ConfirmationOutcome::kNonceRefused;
    return result;
  }
  result.user = item->user;
  // The payment follows the header, the nonce and a line feed: 32 + 32 + 1 = 65, so it starts at
  // offset 65.
  const std::size_t header = kMessageHeader.size() + nonce.size() + 1;
  if (item->payload.size() >= header) {
    result.payment.assign(item->payload.begin() + static_cast<std::ptrdiff_t>(header),
                          item->payload.end());
  }
  const auto signed_bytes = FromBase64(signature_base64);
  // The outcome is still its default, kMalformed.
  if (!signed_bytes || signed_bytes->size() != kSerialLength + kSignatureLength) return result;
  for (std::size_t i = 0; i < kSerialLength; ++i) {
    // Most significant byte first: six zero bytes, then 01 02, give 258.
    result.serial = (result.serial << 8) | (*signed_bytes)[i];
  }
  const auto record = store_.FindCertificate(result.serial);
  // Another user's certificate gets the same answer as a serial that does not exist.
  if (!record || record->user != item->user) {
    result.outcome = ConfirmationOutcome::kUnknownCertificate;
    return result;
  }
  if (record->state == CertificateState::kRevoked) {
    result.outcome = ConfirmationOutcome::kRevoked;
    return result;
  }
  const auto kept = certificates_.Get(result.serial, record->certificate_pem);
  if (!kept) {
    result.outcome = ConfirmationOutcome::kUnknownCertificate;
    return result;
  }
  time_t when = static_cast<time_t>(now);
  // X509_cmp_time gives -1 for a time at or before `when` and 0 for one it cannot read, so both
  // count as expired.
  if (X509_cmp_time(X509_get0_notAfter(kept->certificate()), &when) <= 0) {
    result.outcome = ConfirmationOutcome::kExpired;
    return result;
  }
  if (!kept->VerifiesSha1Rsa(item->payload, signed_bytes->data() + kSerialLength,
                             kSignatureLength)) {
    result.outcome = ConfirmationOutcome::kBadSignature;
    return result;
  }
  result.outcome = ConfirmationOutcome::kConfirmed;
  return result;
}

}  // namespace ardo::service
