// Per-call latency of the password plug-in's digest and envelope methods,
// through the bundle's C interface as a host calls them. Envelopes include
// reading the machine identifiers and the padding from the kernel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "programs/common/bundle_loader.h"

namespace {

// Holds one plug-in element for the benchmarks, with a password already typed and a salt already
// set. The destructor destroys the element through the bundle's own table, so bundle_ must still
// be loaded then; it is released only afterwards, as a member.
class PasswordElement {
 public:
  PasswordElement() {
    std::string error;
    bundle_ = ardo::programs::LoadedBundle::Open(
        std::string(ARDO_PLUGIN_OUTPUT_DIR) + "/ArdoPassword.so", nullptr, &error);
    if (!bundle_) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    element_ = api().create(nullptr, 0, nullptr);
    ardo_user_event typing{ARDO_USER_TYPE, "correct horse battery", 0, 0};
    api().user_event(element_, &typing);
    Call("SetSalt:", "0441424344a1b2c3");
  }
  ~PasswordElement() { api().destroy(element_); }
  const ardo_plugin& api() const { return bundle_->api(); }

  // Without text the selector is invoked with no arguments. The length is read before
  // release_value, since the string belongs to the result. A result that is not a string counts as
  // length 0, which fails the caller's length check.
  size_t Call(const char* selector, const char* text = nullptr) {
    ardo_value argument{ARDO_VALUE_STRING, 0, 0, text};
    ardo_value result{};
    api().invoke(element_, selector, text != nullptr ? &argument : nullptr, text != nullptr ? 1 : 0,
                 &result);
    size_t length = result.kind == ARDO_VALUE_STRING ? std::strlen(result.string) : 0;
    api().release_value(&result);
    return length;
  }

 private:
  std::unique_ptr<ardo::programs::LoadedBundle> bundle_;
  ardo_element* element_ = nullptr;
};

// Built on the first call and then shared, so the benchmarks all work from the same typed text and
// salt.
PasswordElement& element() {
  static PasswordElement shared;
  return shared;
}

void BM_PasswordMethod(benchmark::State& state, const char* selector, size_t expected_length) {
  for (auto _ : state) {
    size_t length = element().Call(selector);
    if (length != expected_length) {
      state.SkipWithError("unexpected result length");
      // SkipWithError does not leave a range-for loop by itself.
      break;
    }
    benchmark::DoNotOptimize(length);
  }
}

// 40 characters fit a 20-byte SHA-1 value in hex.
BENCHMARK_CAPTURE(BM_PasswordMethod, GetSha1Value, "GetSha1Value", 40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PasswordMethod, GetSha1Value2, "GetSha1Value2", 40)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PasswordMethod, GetSha1Value3, "GetSha1Value3", 40)
    ->Unit(benchmark::kMicrosecond);
// 256 characters fit a 128-byte RSA-1024 block in hex.
BENCHMARK_CAPTURE(BM_PasswordMethod, GetRsaPassword, "GetRsaPassword", 256)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PasswordMethod, GetRsaPassword2, "GetRsaPassword2", 256)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PasswordMethod, GetRsaPassword3, "GetRsaPassword3", 256)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
