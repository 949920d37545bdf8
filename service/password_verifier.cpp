/*
 * Makes scrypt verifier texts from passwords and checks passwords against them. Making, checking
 * and the dummy check share one derivation function, which adds its cost to a process-wide
 * counter. Stored text goes through one parser that refuses unusable costs, so a check derives
 * only within those bounds. The dummy keeps the cost of the last readable verifier it was shown,
 * under a mutex, and runs the same derivation with its outcome ignored.
 */
#include "service/password_verifier.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "service/openssl_handles.h"

namespace ardo::service {
namespace {

// Used for new verifiers and the dummy; Parse takes a salt of another length as long as it is not
// empty.
constexpr std::size_t kSaltLength = 16;
// Parse demands exactly this length, so changing it would make stored verifiers unreadable.
constexpr std::size_t kHashLength = 32;

std::atomic<std::uint64_t> scrypt_work{0};

bool Scrypt(const unsigned char* password, std::size_t password_length, const Bytes& salt,
            const ScryptCost& cost, unsigned char* out, std::size_t out_length) {
  KdfHandle kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
  if (!kdf) return false;
  KdfContextHandle context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return false;
  // OSSL_PARAM wants non-const pointers; nothing is written through them.
  unsigned char empty = 0;
  // An empty password may come with a null pointer; it is given the address of a real byte, with
  // length 0.
  auto* password_bytes = const_cast<unsigned char*>(password_length ? password : &empty);
  std::uint64_t n = cost.n;
  std::uint32_t r = cost.r;
  std::uint32_t p = cost.p;
  // scrypt's table takes 128 * N * r bytes; the limit is twice that plus 1 MiB. For N = 16384 and
  // r = 8 that is 33 MiB for a table of 16 MiB.
  std::uint64_t max_memory = 256ULL * cost.n * cost.r + (1ULL << 20);
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, password_bytes, password_length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<unsigned char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end()};
  // Counted before the derivation, so a failed one counts too. N is 64-bit and comes first, which
  // keeps the product 64-bit; the default cost adds 16384 * 8 * 1 = 131072.
  scrypt_work += cost.n * cost.r * cost.p;
  return EVP_KDF_derive(context.get(), out, out_length, parameters) == 1;
}

struct ParsedVerifier {
  ScryptCost cost;
  Bytes salt;
  Bytes hash;
};

template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  // The whole field must be the number: "16384x", an empty field and a value too large for the
  // type are all refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<ParsedVerifier> Parse(std::string_view verifier) {
  std::vector<std::string_view> fields;
  while (true) {
    // Without a further dollar sign, substr takes the rest, so the last field is stored before the
    // loop ends. A trailing dollar sign yields a seventh, empty field, and the text is refused
    // below.
    const std::size_t dollar = verifier.find('$');
    fields.push_back(verifier.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    verifier.remove_prefix(dollar + 1);
  }
  if (fields.size() != 6 || fields[0] != "scrypt") return std::nullopt;
  ParsedVerifier parsed;
  if (!ParseNumber(fields[1], &parsed.cost.n) || !ParseNumber(fields[2], &parsed.cost.r) ||
      !ParseNumber(fields[3], &parsed.cost.p)) {
    return std::nullopt;
  }
  if (!IsUsableScryptCost(parsed.cost)) return std::nullopt;
  auto salt = FromHex(fields[4]);
  auto hash = FromHex(fields[5]);
  // CheckPasswordVerifier compares kHashLength bytes without looking at the stored size, so the
  // length has to be settled here.
  if (!salt || !hash || salt->empty() || hash->size() != kHashLength) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.hash = std::move(*hash);
  return parsed;
}

}  // namespace

bool IsUsableScryptCost(const ScryptCost& cost) {
  // A power of two shares no bit with the number below it: 16384 & 16383 is 0, while 12 & 11 is 8.
  const bool power_of_two = cost.n >= 2 && (cost.n & (cost.n - 1)) == 0;
  return power_of_two && cost.n <= (1u << 20) && cost.r >= 1 && cost.r <= 32 && cost.p >= 1 &&
         cost.p <= 16;
}

std::optional<ScryptCost> VerifierCost(std::string_view verifier) {
  const auto parsed = Parse(verifier);
  if (!parsed) return std::nullopt;
  return parsed->cost;
}

std::uint64_t ScryptWorkDone() { return scrypt_work.load(); }

// The cost is not checked here: it has to pass IsUsableScryptCost, or Parse will refuse the text
// this returns.
std::string MakePasswordVerifier(std::string_view password, const ScryptCost& cost) {
  const Bytes salt = RandomBytes(kSaltLength);
  Bytes hash(kHashLength);
  if (!Scrypt(reinterpret_cast<const unsigned char*>(password.data()), password.size(), salt, cost,
              hash.data(), hash.size())) {
    throw std::runtime_error("scrypt failed");
  }
  return "scrypt$" + std::to_string(cost.n) + "$" + std::to_string(cost.r) + "$" +
         std::to_string(cost.p) + "$" + ToHex(salt) + "$" + ToHex(hash);
}

bool CheckPasswordVerifier(const unsigned char* password, std::size_t password_length,
                           std::string_view verifier) {
  const auto parsed = Parse(verifier);
  if (!parsed) return false;
  auto hash = NewWipedBytes(kHashLength);
  // Derives with the verifier's own salt and cost, so texts made at an earlier cost still match.
  if (!Scrypt(password, password_length, parsed->salt, parsed->cost, hash.data(), hash.size())) {
    return false;
  }
  return CRYPTO_memcmp(hash.data(), parsed->hash.data(), kHashLength) == 0;
}

void DummyVerifier::Follow(std::string_view verifier) {
  // Parsed before the lock is taken; an unreadable verifier leaves the former cost in place.
  const auto cost = VerifierCost(verifier);
  if (!cost) return;
  std::lock_guard lock(mutex_);
  cost_ = *cost;
}

ScryptCost DummyVerifier::cost() const {
  // Copies all three numbers under the lock, so a reader never sees N of one verifier with r of
  // another.
  std::lock_guard lock(mutex_);
  return cost_;
}

bool DummyVerifier::Check(const unsigned char* password, std::size_t password_length) const {
  auto hash = NewWipedBytes(kHashLength);
  // cost() releases the mutex before the derivation starts, so concurrent dummy checks do not wait
  // for each other.
  Scrypt(password, password_length, Bytes(kSaltLength), cost(), hash.data(), hash.size());
  return false;
}

}  // namespace ardo::service
