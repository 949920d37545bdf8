// The service's operations on arbitrary request fields, as a hostile client
// sends them: the first byte picks the operation, the next ones its small
// numbers, the rest is the text field. No input may crash, log in, enrol or
// confirm; every envelope opened from random bytes is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/confirmation.h"
#include "service/digest_login.h"
#include "service/enrolment.h"
#include "service/envelope_login.h"
#include "service/test_store.h"
#include "service/users.h"

namespace {

using namespace ardo::service;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";

// One service on a throwaway store, made once per process.
struct FuzzService {
  FuzzService() {
    std::string error;
    keys = RsaKeyRing::LoadFrom(kFixtures + "/development-keys", &error);
    authority = CertificateAuthority::Load(kFixtures + "/development-root/root_ca.pem",
                                           kFixtures + "/development-root/root_ca_key.pem", &error);
    if (!keys || !authority || !sealing_key) std::abort();
    // Nothing the fuzzer sends is held back, so that every input reaches the checks.
    throttle.emplace(*store, clock, ThrottleLimits{.free_failures = 1 << 30});
    settings.scrypt_cost = {16, 1, 1};
    store->PutUser(MakeUserRecord("ann", "Sesame", 3, &*sealing_key, settings.scrypt_cost));
    envelopes.emplace(*store, *keys, *throttle, clock, settings);
    digests.emplace(*store, *sealing_key, *throttle, clock, settings);
    enrolment.emplace(*store, *authority, clock, EnrolmentSettings{});
    confirmation.emplace(*store, clock, 300);
  }

  Clock clock = [] { return std::int64_t{1'900'000'000}; };
  // The logins' settings: salts are issued under their salt key.
  LoginSettings settings;
  testing::ThrowawayStore store;
  std::optional<RsaKeyRing> keys;
  std::optional<CertificateAuthority> authority;
  std::optional<SealingKey> sealing_key = SealingKey::FromBytes(Bytes(32, 7));
  std::optional<LoginThrottle> throttle;
  std::optional<EnvelopeLogin> envelopes;
  std::optional<DigestLogin> digests;
  std::optional<Enrolment> enrolment;
  std::optional<Confirmation> confirmation;
};

FuzzService& Service() {
  static FuzzService service;
  return service;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  FuzzService& service = Service();
  const int operation = data[0] % 5;
  const int form = data[1] % 3 + 1;
  const int key_index = data[2] % 20;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  switch (operation) {
    case 0: {  // an envelope login with a good salt and the text as the envelope
      const std::string salt = SaltIssuer(*service.store, service.clock, service.settings).Issue();
      const auto result = service.envelopes->LogIn(
          "ann", "192.0.2.1", salt, static_cast<EnvelopeForm>(form), key_index, text);
      Require(result.outcome == LoginOutcome::kRefused);
      break;
    }
    case 1: {  // an envelope opened from the text's raw bytes
      Bytes block(kEnvelopeBlockLength);
      for (std::size_t i = 0; i < block.size() && i < text.size(); ++i) {
        block[i] = static_cast<unsigned char>(text[i]);
      }
      const Bytes salt(32, 16);
      const OpenedEnvelope opened = OpenEnvelope(service.keys->Key(key_index), ToHex(block),
                                                 static_cast<EnvelopeForm>(form), salt);
      Require(!opened.accepted);
      break;
    }
    case 2: {  // a digest login with a good salt and the text as the digest
      const std::string salt = SaltIssuer(*service.store, service.clock, service.settings).Issue();
      const auto result =
          service.digests->LogIn("ann", "192.0.2.1", salt, *DigestFormOf(form), text);
      Require(result.outcome == LoginOutcome::kRefused);
      break;
    }
    case 3: {  // an enrolment request
      const auto result = service.enrolment->Enrol(text);
      Require(result.outcome != EnrolmentOutcome::kIssued);
      break;
    }
    default: {  // a confirmation of a fresh challenge with the text as the signature
      const auto challenge = service.confirmation->IssueChallenge("ann", "pay 1");
      Require(challenge.has_value());
      const auto result = service.confirmation->Confirm(challenge->nonce, text);
      Require(result.outcome != ConfirmationOutcome::kConfirmed);
      break;
    }
  }
  return 0;
}
