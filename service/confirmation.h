// Signed confirmation of a payment: the service issues a challenge (the
// payment's text and a one-time nonce, as the exact bytes to sign, in
// Base64 for CertSign); the page returns CertSign's text: the certificate's
// serial number (8 bytes, most significant first) and the SHA-1/RSA
// signature. The nonce is spent on the first answer, good or bad.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/certificate_cache.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

enum class ConfirmationOutcome {
  kConfirmed,
  kNonceRefused,        // unknown, used or expired nonce
  kMalformed,           // not Base64 of a serial number and a 128-byte signature
  kUnknownCertificate,  // not a certificate this service issued to the challenge's user
  kRevoked,
  kExpired,
  kBadSignature,
};

const char* ConfirmationOutcomeText(ConfirmationOutcome outcome);

struct Challenge {
  std::string nonce;           // hexadecimal, what the page sends back
  std::string message_base64;  // what the page passes to CertSign
};

struct ConfirmationResult {
  ConfirmationOutcome outcome = ConfirmationOutcome::kMalformed;
  std::uint64_t serial = 0;
  std::string user;
  std::string payment;
};

class Confirmation {
 public:
  static constexpr std::size_t kLongestPaymentText = 256;

  Confirmation(Store& store, Clock clock, std::int64_t lifetime_s)
      : store_(store), clock_(std::move(clock)), lifetime_s_(lifetime_s) {}

  // The bytes to sign are "Ardo payment confirmation\n", "nonce " and the
  // nonce, a line feed, then the payment text. Nothing for a payment text
  // longer than 256 bytes or holding a zero byte.
  std::optional<Challenge> IssueChallenge(std::string_view user, std::string_view payment);
  ConfirmationResult Confirm(std::string_view nonce, std::string_view signature_base64);

 private:
  Store& store_;
  Clock clock_;
  std::int64_t lifetime_s_;
  CertificateCache certificates_;
};

}  // namespace ardo::service
