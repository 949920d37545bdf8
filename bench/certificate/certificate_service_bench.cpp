// Cost of the certificate service's operations on a real NSS store in a
// temporary directory: a request (key pair, labels, signature, PEM), an
// install, the lookups, signing and deletion with 10, 100 and 1000 installed
// certificates, each with its own key pair; beside each, the same operation
// done with NSS's own calls on the same store (Nss*). The development root
// issues the certificates through OpenSSL's libcrypto.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/certificate/nss_peer.h"
#include "bench/support/peer_summary.h"
#include "certificate/keychain/scripted_password_prompt.h"
#include "certificate/service/certificate.h"
#include "certificate/service/scripted_signature_approver.h"
#include "platform/nss/nss_key_store.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/keychain/test_ca.h"

namespace {

using ardo::certificate::Certificate;
using ardo::testing::Bytes;

constexpr int kBmpString = 30;
constexpr int kIa5String = 22;

// A service on a store of its own, and the development root to issue with.
class Bench {
 public:
  Bench() {
    ardo::keychain::SetKeyStoreServices(ardo::nss::MakeNssKeyStoreServices());
    Reopen();
  }

  Certificate& service() { return *service_; }
  std::string path() const { return directory_.path() + "/Library/Keychains/Pelmar.Keychain"; }

  // A new service on the same store: nothing of the old one is kept.
  void Reopen() {
    service_.reset();
    service_ = std::make_unique<Certificate>(
        path(), std::make_shared<ardo::keychain::ScriptedPasswordPrompt>("benchmark"),
        std::make_shared<ardo::certificate::ScriptedSignatureApprover>());
    if (service_->KeychainRef() == nullptr) {
      std::fprintf(stderr, "no key store\n");
      std::abort();
    }
  }

  // NSS's own calls on this store.
  ardo::bench::NssPeer& peer() {
    if (!peer_) {
      peer_ = std::make_unique<ardo::bench::NssPeer>(path(), "benchmark");
      if (!peer_->ok()) {
        std::fprintf(stderr, "the store does not open for NSS's calls\n");
        std::abort();
      }
    }
    return *peer_;
  }

  // GetCSR with the default-like subject: the raw public key it made.
  Bytes Request() {
    std::array<char, 1024> text{};
    std::array<unsigned char, 2048> blob{};
    int32_t blob_length = 0;
    if (service_->GetCSR(kSubject, "default", "challenge", blob.data(), 2048, &blob_length,
                         text.data(), 1024) != 0) {
      std::fprintf(stderr, "GetCSR failed\n");
      std::abort();
    }
    return Bytes(blob.begin(), blob.begin() + blob_length);
  }

  // A certificate of the development root for that key, serial and e-mail.
  std::string Issue(const Bytes& key, std::uint64_t serial, const std::string& email) {
    ardo::testing::CertificateOrder order;
    order.rsa_public_key = key;
    order.serial.clear();
    for (int shift = 56; shift >= 0; shift -= 8) {
      order.serial.push_back(static_cast<unsigned char>(serial >> shift));
    }
    order.subject = {{"CN", ardo::testing::BmpString("ARDOUSER"), kBmpString},
                     {"emailAddress", email, kIa5String}};
    return ca_.IssuePem(order);
  }

  void Import(const std::string& pem, const Bytes& key) {
    if (service_->ImportCert(pem.c_str(), key.data(), static_cast<int32_t>(key.size()), nullptr,
                             0) != 0) {
      std::fprintf(stderr, "ImportCert failed\n");
      std::abort();
    }
  }

 private:
  static constexpr const char* kSubject =
      "C=CN, ST=Ardo, L=Ardo, O=OFFICE, OU=THIS-PC, SN=1111222233334444, CN=ARDOUSER, "
      "G=3975136, T=Title, E=certificates@ardo.example";
  ardo::testing::TemporaryDirectory directory_;
  std::unique_ptr<Certificate> service_;
  std::unique_ptr<ardo::bench::NssPeer> peer_;
  ardo::testing::TestCa ca_ = ardo::testing::TestCa::DevelopmentRoot();
};

// Certificate i of the store with count certificates: serial number
// count * 100000 + i (NSS refuses, process-wide, a second certificate with an
// issuer and serial number it already knows) and user<i>@ardo.example.
std::string Email(int index) { return "user" + std::to_string(index) + "@ardo.example"; }
std::uint64_t SerialNumber(int count, int index) {
  return static_cast<std::uint64_t>(count) * 100000 + static_cast<std::uint64_t>(index);
}
std::string Serial(int count, int index) { return std::to_string(SerialNumber(count, index)); }

// One store per size, filled once and shared by the lookup benchmarks.
Bench& StoreWith(int count) {
  static std::map<int, std::unique_ptr<Bench>> stores;
  auto& bench = stores[count];
  if (!bench) {
    bench = std::make_unique<Bench>();
    for (int i = 0; i < count; ++i) {
      const Bytes key = bench->Request();
      bench->Import(bench->Issue(key, SerialNumber(count, i), Email(i)), key);
    }
  }
  return *bench;
}

void GetCSR(benchmark::State& state) {
  Bench bench;
  std::array<char, 1024> text{};
  std::array<unsigned char, 2048> blob{};
  for (auto _ : state) {
    int32_t blob_length = 0;
    benchmark::DoNotOptimize(bench.service().GetCSR(
        "C=CN, ST=Ardo, L=Ardo, O=OFFICE, OU=THIS-PC, SN=1111222233334444, CN=ARDOUSER, "
        "G=3975136, T=Title, E=certificates@ardo.example",
        "default", "challenge", blob.data(), 2048, &blob_length, text.data(), 1024));
  }
}
BENCHMARK(GetCSR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);

void NssGetCSR(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    if (!bench.peer().Request()) {
      state.SkipWithError("NSS's request failed");
      break;
    }
  }
}
BENCHMARK(NssGetCSR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);

// Serial numbers no store size uses, for certificates made while measuring.
std::uint64_t FreshSerial() {
  static std::uint64_t serial = 900000000;
  return serial++;
}

// Installing a new certificate for a key of the store (and, for the
// service, the root again, a duplicate and its checks).
template <bool kWithNss>
void Installation(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const Bytes key = bench.Request();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string pem = bench.Issue(key, FreshSerial(), "import@ardo.example");
    state.ResumeTiming();
    const bool installed =
        kWithNss ? bench.peer().Import(pem)
                 : bench.service().ImportCert(pem.c_str(), key.data(), 140, nullptr, 0) == 0;
    if (!installed) {
      state.SkipWithError("the import failed");
      break;
    }
  }
}
void ImportCert(benchmark::State& state) { Installation<false>(state); }
void NssImportCert(benchmark::State& state) { Installation<true>(state); }

// Lookups of the certificate in the middle of the store's order and of one
// that is not there.
void FindCert(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const std::string email = Email(static_cast<int>(state.range(0)) / 2);
  std::array<char, 40> out{};
  if (bench.service().FindCert("E", email.c_str(), out.data(), 40) != 0) {
    state.SkipWithError("FindCert finds nothing");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.service().FindCert("E", email.c_str(), out.data(), 40));
  }
}

void NssFindCert(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const std::string email = Email(static_cast<int>(state.range(0)) / 2);
  if (!bench.peer().FindByEmail(email)) state.SkipWithError("NSS finds nothing");
  for (auto _ : state) benchmark::DoNotOptimize(bench.peer().FindByEmail(email));
}

void IsCertExist(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const int count = static_cast<int>(state.range(0));
  const std::string serial = Serial(count, count / 2);
  if (bench.service().IsCertExist(serial.c_str()) != 0) state.SkipWithError("not installed");
  for (auto _ : state) benchmark::DoNotOptimize(bench.service().IsCertExist(serial.c_str()));
}

void NssIsCertExist(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const int count = static_cast<int>(state.range(0));
  const std::uint64_t serial = SerialNumber(count, count / 2);
  if (!bench.peer().HasCertificate(serial)) state.SkipWithError("not installed");
  for (auto _ : state) benchmark::DoNotOptimize(bench.peer().HasCertificate(serial));
}

void IsCertExistMissing(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bench.service().IsCertExist("7"));
}

constexpr const char* kMessage = "b3JkZXIgMTAwMTogMTAwLjAw";

// Signing after the key's first use in this process.
void CertSign(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const int count = static_cast<int>(state.range(0));
  const std::string serial = Serial(count, count / 2);
  std::array<char, 1024> out{};
  if (bench.service().CertSign(serial.c_str(), "", out.data(), 1024) != 0) {
    state.SkipWithError("CertSign failed");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.service().CertSign(serial.c_str(), kMessage, out.data(), 1024));
  }
}

// The first signature with a key: a new service on the store each time (not
// timed), so the store is unlocked and the key read again.
void CertSignFirstUse(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const int count = static_cast<int>(state.range(0));
  const std::string serial = Serial(count, count / 2);
  std::array<char, 1024> out{};
  for (auto _ : state) {
    state.PauseTiming();
    bench.Reopen();
    state.ResumeTiming();
    if (bench.service().CertSign(serial.c_str(), kMessage, out.data(), 1024) != 0) {
      state.SkipWithError("CertSign failed");
      break;
    }
  }
}

void NssCertSign(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  const int count = static_cast<int>(state.range(0));
  const std::uint64_t serial = SerialNumber(count, count / 2);
  for (auto _ : state) {
    if (!bench.peer().Sign(serial, kMessage)) {
      state.SkipWithError("NSS's signature failed");
      break;
    }
  }
}

// Signing in turn with kRotation keys of a store of 300, each used once
// before (not timed): every timed call is a key's second or later use with
// other keys used in between, as when several sites' certificates are used
// in one browser session. Beside it, NSS's own calls with the same keys, and
// one `openssl genrsa 1024` and `openssl req` pair (the summary's scale).
constexpr int kRotationStore = 300;
constexpr int kRotation = 8;

std::string RotationSerial(int turn) {
  return Serial(kRotationStore, (turn % kRotation) * (kRotationStore / kRotation));
}

void CertSignRotatingArdo(benchmark::State& state) {
  Bench& bench = StoreWith(kRotationStore);
  std::array<char, 1024> out{};
  for (int turn = 0; turn < kRotation; ++turn) {
    if (bench.service().CertSign(RotationSerial(turn).c_str(), "", out.data(), 1024) != 0) {
      state.SkipWithError("CertSign failed");
      return;
    }
  }
  int turn = 0;
  for (auto _ : state) {
    const std::string serial = RotationSerial(turn++);
    if (bench.service().CertSign(serial.c_str(), kMessage, out.data(), 1024) != 0) {
      state.SkipWithError("CertSign failed");
      break;
    }
  }
}

void CertSignRotatingNss(benchmark::State& state) {
  Bench& bench = StoreWith(kRotationStore);
  int turn = 0;
  for (auto _ : state) {
    const std::uint64_t serial =
        SerialNumber(kRotationStore, (turn++ % kRotation) * (kRotationStore / kRotation));
    if (!bench.peer().Sign(serial, kMessage)) {
      state.SkipWithError("NSS's signature failed");
      break;
    }
  }
}

// One RSA-1024 key and a request for it, by the openssl command.
void CertSignRotatingOpensslPair(benchmark::State& state) {
  const ardo::testing::TemporaryDirectory directory;
  const std::string key = directory.path() + "/key.pem";
  const std::string command = "openssl genrsa -out '" + key + "' 1024 2>/dev/null && " +
                              "openssl req -new -key '" + key +
                              "' -subj '/CN=ARDOUSER/O=OFFICE/C=CN' -out '" + directory.path() +
                              "/request.pem' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl failed");
      break;
    }
  }
}

// Deleting an installed certificate and its key; each is made and installed
// first, not timed, so the store keeps its size.
template <bool kWithNss>
void Deletion(benchmark::State& state) {
  Bench& bench = StoreWith(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const Bytes key = bench.Request();
    const std::uint64_t serial = FreshSerial();
    bench.Import(bench.Issue(key, serial, "delete@ardo.example"), key);
    const std::string text = std::to_string(serial);
    state.ResumeTiming();
    const bool deleted =
        kWithNss ? bench.peer().Delete(serial) : bench.service().DelCert(text.c_str()) == 0;
    if (!deleted) {
      state.SkipWithError("the deletion failed");
      break;
    }
  }
}
void DelCert(benchmark::State& state) { Deletion<false>(state); }
void NssDelCert(benchmark::State& state) { Deletion<true>(state); }

// 10, 100 and 1000 installed certificates.
void StoreSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void FewIterations(benchmark::internal::Benchmark* benchmark) {
  StoreSizes(benchmark);
  benchmark->Iterations(20);
}
// The service's first-use figures come before NSS's calls open the store too.
BENCHMARK(CertSignFirstUse)->Apply(FewIterations);
// Named for the peer summary: CertSign's median as a ratio of NSS's calls
// and of the openssl pair, the scale of its target.
BENCHMARK(CertSignRotatingArdo)
    ->Name("cert_sign_rotating/ardo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CertSignRotatingNss)
    ->Name("cert_sign_rotating/nss")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CertSignRotatingOpensslPair)
    ->Name("cert_sign_rotating/openssl_key_and_request")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CertSign)->Apply(StoreSizes);
BENCHMARK(NssCertSign)->Apply(FewIterations);
BENCHMARK(FindCert)->Apply(StoreSizes);
BENCHMARK(NssFindCert)->Apply(StoreSizes);
BENCHMARK(IsCertExist)->Apply(StoreSizes);
BENCHMARK(NssIsCertExist)->Apply(StoreSizes);
BENCHMARK(IsCertExistMissing)->Apply(StoreSizes);
BENCHMARK(ImportCert)->Apply(FewIterations);
BENCHMARK(NssImportCert)->Apply(FewIterations);
BENCHMARK(DelCert)->Apply(FewIterations);
BENCHMARK(NssDelCert)->Apply(FewIterations);

}  // namespace

int main(int argc, char** argv) { return ardo::bench::RunWithPeerSummary(argc, argv); }
