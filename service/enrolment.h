// Enrolment: a logged-in user gets a one-time code; the page passes it as
// the request's challenge password (SetChallenge) and sends the PKCS #10
// request that GetCSR made (or one from `openssl req`). The request must be
// signed by its own key, the key must be RSA 1024 with exponent 65537, its
// attributes exactly one challenge password and at most one unstructured
// name, its subject made of known name attributes with the code's user as
// common name. Then the code is spent and the CA issues a certificate with a
// fresh random 64-bit serial number, recorded in the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/certificate_authority.h"
#include "service/service_types.h"
#include "service/store.h"

namespace ardo::service {

enum class EnrolmentOutcome {
  kIssued,
  kMalformed,      // not one PEM certification request
  kBadSignature,   // the request is not signed by its own key
  kBadKey,         // not RSA 1024 with exponent 65537
  kBadAttributes,  // a foreign attribute layout
  kBadSubject,     // unknown name attributes, or the common name is not the code's user
  kCodeRefused,    // unknown, used or expired code
  kFailed,         // the CA or the store failed
};

const char* EnrolmentOutcomeText(EnrolmentOutcome outcome);

struct EnrolmentResult {
  EnrolmentOutcome outcome = EnrolmentOutcome::kMalformed;
  std::string user;
  std::uint64_t serial = 0;
  std::string certificate_pem;
};

struct EnrolmentSettings {
  std::int64_t code_lifetime_s = 600;
  int validity_days = 365;
};

class Enrolment {
 public:
  static constexpr std::size_t kCodeLength = 16;

  Enrolment(Store& store, const CertificateAuthority& authority, Clock clock,
            EnrolmentSettings settings)
      : store_(store), authority_(authority), clock_(std::move(clock)), settings_(settings) {}

  // A code of 16 capital letters and digits, good once for `user`.
  std::string IssueCode(std::string_view user);
  EnrolmentResult Enrol(std::string_view request_pem);

 private:
  Store& store_;
  const CertificateAuthority& authority_;
  Clock clock_;
  EnrolmentSettings settings_;
};

}  // namespace ardo::service
