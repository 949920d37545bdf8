// Per-call latency of the password plug-in's digest and envelope methods,
// through the bundle's C interface as a host calls them, each beside a peer
// in the same run: the same digest, or a PKCS #1 v1.5 envelope of a payload
// of the same length under the same public key, made with OpenSSL's
// libcrypto and written as upper-case hex, as a program on it would. The
// envelopes' calls include the machine identifiers (kept for a second: the
// first call of each second reads them) and the padding from the kernel.
//
// --bundle=PATH measures another build of ArdoPassword.so (another commit's,
// for a before and after in one run of this program).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/peer_summary.h"
#include "programs/common/bundle_loader.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery";
// A 7-byte salt whose first byte, 4, is the HMAC key's length.
constexpr std::string_view kSaltText = "0441424344a1b2c3";
const std::vector<unsigned char> kSalt = {0x04, 0x41, 0x42, 0x43, 0x44, 0xa1, 0xb2, 0xc3};

std::string bundle_path = std::string(ARDO_PLUGIN_OUTPUT_DIR) + "/ArdoPassword.so";

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

class PasswordElement {
 public:
  PasswordElement() {
    std::string error;
    bundle_ = ardo::programs::LoadedBundle::Open(bundle_path, nullptr, &error);
    if (!bundle_) Fail(error);
    element_ = api().create(nullptr, 0, nullptr);
    const std::string password(kPassword);
    ardo_user_event typing{ARDO_USER_TYPE, password.c_str(), 0, 0};
    api().user_event(element_, &typing);
    Call("SetSalt:", std::string(kSaltText).c_str());
  }
  ~PasswordElement() { api().destroy(element_); }
  PasswordElement(const PasswordElement&) = delete;
  PasswordElement& operator=(const PasswordElement&) = delete;

  std::string Call(const char* selector, const char* text = nullptr) {
    ardo_value argument{ARDO_VALUE_STRING, 0, 0, text};
    ardo_value result{};
    api().invoke(element_, selector, text != nullptr ? &argument : nullptr, text != nullptr ? 1 : 0,
                 &result);
    std::string value = result.kind == ARDO_VALUE_STRING ? result.string : "";
    api().release_value(&result);
    return value;
  }

 private:
  const ardo_plugin& api() const { return bundle_->api(); }

  std::unique_ptr<ardo::programs::LoadedBundle> bundle_;
  ardo_element* element_ = nullptr;
};

// Built on the first call and then shared, so the benchmarks all work from the same typed text and
// salt.
PasswordElement& element() {
  static PasswordElement shared;
  return shared;
}

std::string UpperHex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * length, '0');
  for (std::size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// ---- digests ---------------------------------------------------------------

const std::vector<unsigned char> kPasswordBytes(kPassword.begin(), kPassword.end());

// SHA-1(salt ‖ part), one-shot.
std::string Sha1OfSaltAnd(const unsigned char* part, std::size_t length) {
  std::array<unsigned char, 56 + 127> message{};
  std::memcpy(message.data(), kSalt.data(), kSalt.size());
  std::memcpy(message.data() + kSalt.size(), part, length);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(message.data(), kSalt.size() + length, digest, &digest_length, EVP_sha1(), nullptr);
  return UpperHex(digest, digest_length);
}

std::string OpenSslSha1Value() { return Sha1OfSaltAnd(kPasswordBytes.data(), kPassword.size()); }

std::string OpenSslSha1Value2() {
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(kPasswordBytes.data(), kPasswordBytes.size(), md5, &length, EVP_md5(), nullptr);
  return Sha1OfSaltAnd(md5, length);
}

std::string OpenSslSha1Value3() {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), kSalt.data() + 1, kSalt[0], kPasswordBytes.data(), kPasswordBytes.size(), mac,
       &length);
  return Sha1OfSaltAnd(mac, length);
}

using Peer = std::string (*)();

void Digest(benchmark::State& state, const char* selector, Peer same) {
  if (element().Call(selector) != same()) {
    state.SkipWithError("the bundle's digest is not OpenSSL's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(element().Call(selector));
}

void DigestPeer(benchmark::State& state, Peer peer) {
  for (auto _ : state) benchmark::DoNotOptimize(peer());
}

// ---- envelopes -------------------------------------------------------------

// Key 0 of the built-in table: the first key of the build's key file.
struct PublicKey {
  PublicKey() {
    FILE* file = std::fopen(ARDO_RSA_KEY_FILE, "r");
    if (file == nullptr) Fail("cannot read " ARDO_RSA_KEY_FILE);
    key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) Fail("no public key in " ARDO_RSA_KEY_FILE);
    context = EVP_PKEY_CTX_new(key, nullptr);
    if (EVP_PKEY_encrypt_init(context) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1) {
      Fail("OpenSSL refuses the key");
    }
  }
  ~PublicKey() {
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
  }
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;

  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = nullptr;
};

void Envelope(benchmark::State& state, const char* selector) {
  for (auto _ : state) {
    const std::string text = element().Call(selector);
    if (text.size() != 256) {
      state.SkipWithError("no envelope");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}

// A payload as long as the form's: `extra` zero bytes in place of the
// identifiers (14) or of the header and the identifiers (16), then the salt
// and the password.
void EnvelopePeer(benchmark::State& state, std::size_t extra) {
  static PublicKey public_key;
  std::vector<unsigned char> payload(extra, 0);
  payload.insert(payload.end(), kSalt.begin(), kSalt.end());
  payload.insert(payload.end(), kPasswordBytes.begin(), kPasswordBytes.end());
  for (auto _ : state) {
    unsigned char envelope[128];
    std::size_t length = sizeof envelope;
    if (EVP_PKEY_encrypt(public_key.context, envelope, &length, payload.data(), payload.size()) !=
        1) {
      state.SkipWithError("OpenSSL's encryption failed");
      break;
    }
    benchmark::DoNotOptimize(UpperHex(envelope, length));
  }
}

BENCHMARK_CAPTURE(Digest, GetSha1Value, "GetSha1Value", &OpenSslSha1Value)
    ->Name("GetSha1Value/ardo");
BENCHMARK_CAPTURE(DigestPeer, GetSha1Value, &OpenSslSha1Value)->Name("GetSha1Value/openssl");
BENCHMARK_CAPTURE(Digest, GetSha1Value2, "GetSha1Value2", &OpenSslSha1Value2)
    ->Name("GetSha1Value2/ardo");
BENCHMARK_CAPTURE(DigestPeer, GetSha1Value2, &OpenSslSha1Value2)->Name("GetSha1Value2/openssl");
BENCHMARK_CAPTURE(Digest, GetSha1Value3, "GetSha1Value3", &OpenSslSha1Value3)
    ->Name("GetSha1Value3/ardo");
BENCHMARK_CAPTURE(DigestPeer, GetSha1Value3, &OpenSslSha1Value3)->Name("GetSha1Value3/openssl");
BENCHMARK_CAPTURE(Envelope, GetRsaPassword, "GetRsaPassword")->Name("GetRsaPassword/ardo");
BENCHMARK_CAPTURE(EnvelopePeer, GetRsaPassword, 0)->Name("GetRsaPassword/openssl");
BENCHMARK_CAPTURE(Envelope, GetRsaPassword2, "GetRsaPassword2")->Name("GetRsaPassword2/ardo");
BENCHMARK_CAPTURE(EnvelopePeer, GetRsaPassword2, 14)->Name("GetRsaPassword2/openssl");
BENCHMARK_CAPTURE(Envelope, GetRsaPassword3, "GetRsaPassword3")->Name("GetRsaPassword3/ardo");
BENCHMARK_CAPTURE(EnvelopePeer, GetRsaPassword3, 16)->Name("GetRsaPassword3/openssl");

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kBundleFlag = "--bundle=";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view argument(argv[i]); i > 0 && argument.starts_with(kBundleFlag)) {
      bundle_path = std::string(argument.substr(kBundleFlag.size()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  return ardo::bench::RunWithPeerSummary(static_cast<int>(rest.size()), rest.data());
}
