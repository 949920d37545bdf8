// Opening an envelope (the raw RSA private-key operation and the whole
// block check) beside OpenSSL's own RSA-1024 private-key operation on the
// same key, one thread: what is left after the key operation must be cheap.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <string>

#include "service/envelope_opener.h"
#include "service/rsa_key_ring.h"

namespace {

using ardo::service::Bytes;

// The key file is read on the first call only; later callers borrow the same handle through get().
ardo::service::PrivateKeyHandle& Key() {
  static ardo::service::PrivateKeyHandle key = ardo::service::ReadPrivateKeyFile(
      std::string(ARDO_SOURCE_DIR) + "/tests/fixtures/development-keys/rsa_private_key_00.pem");
  return key;
}

// Goes into the sealed block and is also passed to OpenEnvelope, so the two salts agree.
const Bytes kSalt(32, 0x10);

// A form-2 envelope of a 12-byte password, sealed here with the public half;
// malformed: the same block without its separator.
Bytes SealedBlock(bool malformed = false) {
  // The layout is 0, 2, filler, a zero separator, then the payload. The payload is 32 + 14 + 12 =
  // 58 bytes, so the separator sits at index 127 - 58 = 69, the payload at 70 to 127, and the
  // filler 0x55 at 2 to 68.
  Bytes block(128, 0x55);
  block[0] = 0;
  block[1] = 2;
  Bytes payload = kSalt;
  payload.insert(payload.end(), 14, 0x42);
  payload.insert(payload.end(), 12, 'p');
  // When malformed, index 69 keeps its 0x55, and no zero byte is left anywhere after the first.
  if (!malformed) block[127 - payload.size()] = 0;
  std::copy(payload.begin(), payload.end(), block.end() - static_cast<long>(payload.size()));
  ardo::service::KeyContextHandle context(EVP_PKEY_CTX_new(Key().get(), nullptr));
  Bytes sealed(128);
  std::size_t length = sealed.size();
  EVP_PKEY_encrypt_init(context.get());
  // The block is already laid out in full, so OpenSSL must not add padding. Raw RSA needs an input
  // as long as the modulus, 128 bytes here, and a value below it, which the leading zero byte
  // ensures.
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING);
  EVP_PKEY_encrypt(context.get(), sealed.data(), &length, block.data(), block.size());
  return sealed;
}

void EnvelopeOpen(benchmark::State& state) {
  // Sealing and hex encoding happen before the loop, so they are not timed.
  const std::string hex = ardo::service::ToHex(SealedBlock());
  for (auto _ : state) {
    auto opened = ardo::service::OpenEnvelope(
        Key().get(), hex, ardo::service::EnvelopeForm::kSaltMachinePassword, kSalt);
    if (!opened.accepted) state.SkipWithError("the envelope did not open");
    benchmark::DoNotOptimize(opened.password.data());
  }
}
BENCHMARK(EnvelopeOpen)->Name("envelope_open/ardo");

// A malformed block takes the same steps as a well-formed one.
void MalformedEnvelopeOpen(benchmark::State& state) {
  const std::string hex = ardo::service::ToHex(SealedBlock(true));
  for (auto _ : state) {
    auto opened = ardo::service::OpenEnvelope(
        Key().get(), hex, ardo::service::EnvelopeForm::kSaltMachinePassword, kSalt);
    // The check is the reverse of the one above: here an accepted envelope is the error.
    if (opened.accepted) state.SkipWithError("a malformed envelope opened");
    benchmark::DoNotOptimize(opened.password.data());
  }
}
BENCHMARK(MalformedEnvelopeOpen)->Name("envelope_open/ardo_malformed");

// OpenSSL alone: the raw private-key operation with one reused context.
void RawPrivateKeyOperation(benchmark::State& state) {
  const Bytes sealed = SealedBlock();
  // Context creation and setup stay outside the loop, which leaves only the key operation in the
  // timing.
  ardo::service::KeyContextHandle context(EVP_PKEY_CTX_new(Key().get(), nullptr));
  EVP_PKEY_decrypt_init(context.get());
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING);
  Bytes block(128);
  for (auto _ : state) {
    // The length goes in as the buffer's capacity and comes out as the bytes written, so each
    // iteration sets it again.
    std::size_t length = block.size();
    if (EVP_PKEY_decrypt(context.get(), block.data(), &length, sealed.data(), sealed.size()) != 1) {
      state.SkipWithError("decrypt failed");
    }
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(RawPrivateKeyOperation)->Name("rsa1024_private/openssl_raw");

// OpenSSL's PKCS #1 v1.5 decryption with its implicit rejection, for scale.
void Pkcs1PrivateKeyOperation(benchmark::State& state) {
  const Bytes sealed = SealedBlock();
  ardo::service::KeyContextHandle context(EVP_PKEY_CTX_new(Key().get(), nullptr));
  EVP_PKEY_decrypt_init(context.get());
  // The same sealed block also has a valid PKCS #1 type 2 layout: its 67 filler bytes are all
  // nonzero and a zero byte ends them.
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
  Bytes block(128);
  for (auto _ : state) {
    // Decryption strips the padding and would leave 58 here, so the full capacity is restored each
    // time.
    std::size_t length = block.size();
    EVP_PKEY_decrypt(context.get(), block.data(), &length, sealed.data(), sealed.size());
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(Pkcs1PrivateKeyOperation)->Name("rsa1024_private/openssl_pkcs1");

// Prints the usual console table and remembers each benchmark's time by name, to compare two of
// them once all runs are over.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean and median are left out. With repetitions, the last one reported
      // replaces the earlier ones.
      if (run.run_type == Run::RT_Iteration)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The names must match those given to Name() above. One that did not run, for example because
    // of a filter, reads as 0, and the summary is then skipped.
    const double ardo = seconds_["envelope_open/ardo"];
    const double openssl = seconds_["rsa1024_private/openssl_raw"];
    if (ardo > 0 && openssl > 0) {
      // Times are in nanoseconds, the default unit. At 100000 ns for the envelope and 90000 ns for
      // OpenSSL this prints 10000 and 11111 per second and a ratio of 0.90.
      std::printf(
          "\nenvelope opens per second per core: %.0f; OpenSSL's raw RSA-1024 private "
          "operation: %.0f per second; ratio %.2fx (target >= 0.8x)\n",
          1e9 / ardo, 1e9 / openssl, openssl / ardo);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
