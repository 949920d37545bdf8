// Each primitive beside the same operation in OpenSSL's libcrypto, in one
// binary; after the runs a summary gives Ardo's time as a ratio of OpenSSL's
// (bench/support/peer_summary.h). Names are "<primitive>/<ardo|openssl>/<size>".

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <vector>

#include "bench/support/peer_summary.h"
#include "crypto/hmac_md5.h"
#include "crypto/md5.h"
#include "crypto/rsa_key_table.h"
#include "crypto/sha1.h"

namespace {

// A fixed pattern, so both sides of a comparison work on the same bytes. Each value is cut to
// eight bits: 7, 138, then 2 * 131 + 7 = 269, which becomes 13.
std::vector<unsigned char> Message(std::size_t length) {
  std::vector<unsigned char> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  return bytes;
}

// The context is set up and finished in every round, so the figure covers a whole digest and not
// just the input step.
void Sha1Ardo(benchmark::State& state) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[20];
  for (auto _ : state) {
    SHA1_CONTEXT context;
    sha1_reset(&context);
    sha1_input(&context, message.data(), static_cast<unsigned int>(message.size()));
    sha1_result(&context, digest);
    benchmark::DoNotOptimize(digest);
  }
  // Rounds times message length gives the total, which the library reports as bytes per second.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// OpenSSL at its fastest: the algorithm fetched once, one context reused.
void DigestOpenSsl(benchmark::State& state, const char* name) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Initialising again restarts the same context, so no allocation falls inside the timing.
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// BENCHMARK registers functions that take the state alone, so these two bind the algorithm name.
void Sha1OpenSsl(benchmark::State& state) { DigestOpenSsl(state, "SHA1"); }
void Md5OpenSsl(benchmark::State& state) { DigestOpenSsl(state, "MD5"); }

void Md5Ardo(benchmark::State& state) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[16];
  for (auto _ : state) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, message.data(), static_cast<unsigned int>(message.size()));
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Shared by the three HMAC benchmarks. At 16 bytes it is shorter than MD5's 64-byte block, so HMAC
// pads it with zeros and does not hash it first.
const auto kHmacKey = Message(16);

void HmacMd5Ardo(benchmark::State& state) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[16];
  for (auto _ : state) {
    HMAC_MD5_HashBuffer(digest, message.data(), static_cast<int>(message.size()), kHmacKey.data(),
                        static_cast<int>(kHmacKey.size()));
    benchmark::DoNotOptimize(digest);
  }
  // Counts messages, not bytes: with short input the fixed cost of the key and the final digest
  // weighs heavily.
  state.SetItemsProcessed(state.iterations());
}

// The same call shape as ours: key and message in, digest out.
void HmacMd5OpenSsl(benchmark::State& state) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    HMAC(EVP_md5(), kHmacKey.data(), static_cast<int>(kHmacKey.size()), message.data(),
         message.size(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(state.iterations());
}

// OpenSSL's cheapest form: one MAC context kept, re-keyed per message.
void HmacMd5OpenSslReused(benchmark::State& state) {
  const auto message = Message(static_cast<std::size_t>(state.range(0)));
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  // A writable array, because the parameter takes a non-const pointer. It must live as long as
  // params, which points to it; the length 0 below makes OpenSSL measure the string itself.
  char digest_name[] = "MD5";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0),
                               OSSL_PARAM_construct_end()};
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  for (auto _ : state) {
    // The key is passed again in each round so that key setup is timed here as in the other two
    // forms.
    EVP_MAC_init(context, kHmacKey.data(), kHmacKey.size(), params);
    EVP_MAC_update(context, message.data(), message.size());
    EVP_MAC_final(context, digest, &length, sizeof(digest));
    benchmark::DoNotOptimize(digest);
  }
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  state.SetItemsProcessed(state.iterations());
}

// A block as long as the modulus, laid out like PKCS #1 encryption padding: 0, 2, then the pattern
// from its third byte, 13. The leading zero keeps the number below a modulus that fills all its
// bytes, which raw RSA requires.
std::vector<unsigned char> EnvelopeBlock() {
  auto block = Message(RSA_MODULUS_BYTES);
  block[0] = 0;
  block[1] = 2;
  return block;
}

// Every round encrypts the same block; the output is never fed back in, so the input stays in
// range.
void RsaArdo(benchmark::State& state) {
  auto block = EnvelopeBlock();
  unsigned char output[RSA_MODULUS_BYTES];
  for (auto _ : state) {
    Encrypt(0, block.data(), output);
    benchmark::DoNotOptimize(output);
  }
  state.SetItemsProcessed(state.iterations());
}

// Raw RSA under the same key (index 0), one context reused.
void RsaOpenSsl(benchmark::State& state) {
  // The path starts at the source directory fixed at build time, so the working directory does not
  // matter. Without the file only this benchmark is skipped.
  FILE* file =
      std::fopen(ARDO_SOURCE_DIR "/tests/fixtures/development-keys/rsa_private_key_00.pem", "r");
  if (file == nullptr) {
    state.SkipWithError("no development key 00");
    return;
  }
  // A private key file also carries the public half, the only part the encryption below needs.
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(context);
  // Without padding OpenSSL takes the block as it stands, so its length has to equal that of the
  // modulus.
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
  const auto block = EnvelopeBlock();
  unsigned char output[RSA_MODULUS_BYTES];
  for (auto _ : state) {
    // In and out value: the room in output before the call, the bytes written after it. It is
    // therefore set anew each round.
    std::size_t length = sizeof(output);
    EVP_PKEY_encrypt(context, output, &length, block.data(), block.size());
    benchmark::DoNotOptimize(output);
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}

// Sizes are in bytes, and the last is 1048576. Both sides of a pair need the same sizes and the
// same first part of the name to be comparable.
BENCHMARK(Sha1Ardo)->Name("sha1/ardo")->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Sha1OpenSsl)->Name("sha1/openssl")->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(Md5Ardo)->Name("md5/ardo")->Arg(1 << 20);
BENCHMARK(Md5OpenSsl)->Name("md5/openssl")->Arg(1 << 20);
BENCHMARK(HmacMd5Ardo)->Name("hmac_md5/ardo")->Arg(64);
BENCHMARK(HmacMd5OpenSsl)->Name("hmac_md5/openssl")->Arg(64);
BENCHMARK(HmacMd5OpenSslReused)->Name("hmac_md5/openssl_reused")->Arg(64);
// Neither RSA function reads its argument; it only becomes the last part of the name, as in
// rsa1024_public/ardo/65537.
BENCHMARK(RsaArdo)->Name("rsa1024_public/ardo")->Arg(65537);
BENCHMARK(RsaOpenSsl)->Name("rsa1024_public/openssl")->Arg(65537);

}  // namespace

int main(int argc, char** argv) { return ardo::bench::RunWithPeerSummary(argc, argv); }
