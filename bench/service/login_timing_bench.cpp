// Refused logins of a known user (wrong password or digest) beside those of
// an unknown user, in one run, on a throwaway SQLite store with the throttle
// letting every attempt through: the two should take the same time. Envelope
// logins with users made at N = 2^10 and the service's setting raised to
// 2^12; digest logins of form 2. Prints each pair's ratio at the end.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

#include "service/digest_login.h"
#include "service/envelope_login.h"
#include "service/test_envelopes.h"
#include "service/test_store.h"
#include "service/users.h"

namespace {

using namespace ardo::service;

struct World {
  World() {
    std::string error;
    keys = RsaKeyRing::LoadFrom(testing::kDevelopmentKeys, &error);
    if (!keys) std::abort();
    throttle.emplace(*store, clock, ThrottleLimits{.free_failures = 1 << 30});
    store->PutUser(MakeUserRecord("ann", "right", 2, &*sealing_key, {1024, 8, 1}));
    settings.scrypt_cost = {4096, 8, 1};
    envelopes.emplace(*store, *keys, *throttle, clock, settings);
    digests.emplace(*store, *sealing_key, *throttle, clock, settings);
  }
  std::string Salt() { return SaltIssuer(*store, clock, settings).Issue(); }

  Clock clock = [] { return std::int64_t{1'900'000'000}; };
  // The logins' settings: salts are issued under their salt key.
  LoginSettings settings;
  testing::ThrowawayStore store;
  std::optional<RsaKeyRing> keys;
  std::optional<SealingKey> sealing_key = SealingKey::FromBytes(Bytes(32, 7));
  std::optional<LoginThrottle> throttle;
  std::optional<EnvelopeLogin> envelopes;
  std::optional<DigestLogin> digests;
};

World& TheWorld() {
  static World world;
  return world;
}

void EnvelopeRefused(benchmark::State& state, const char* user) {
  World& world = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string salt = world.Salt();
    const std::string envelope = testing::FormOneEnvelope(world.keys->Key(0), salt, "wrong");
    state.ResumeTiming();
    const auto result =
        world.envelopes->LogIn(user, "192.0.2.1", salt, EnvelopeForm::kSaltPassword, 0, envelope);
    if (result.outcome != LoginOutcome::kRefused) state.SkipWithError("not refused");
  }
}

void DigestRefused(benchmark::State& state, const char* user) {
  World& world = TheWorld();
  const std::string digest(40, '0');
  for (auto _ : state) {
    state.PauseTiming();
    const std::string salt = world.Salt();
    state.ResumeTiming();
    const auto result = world.digests->LogIn(user, "192.0.2.1", salt, DigestForm::kSha1Md5, digest);
    if (result.outcome != LoginOutcome::kRefused) state.SkipWithError("not refused");
  }
}

BENCHMARK_CAPTURE(EnvelopeRefused, known_user_wrong_password, "ann")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EnvelopeRefused, unknown_user, "nobody")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DigestRefused, known_user_wrong_digest, "ann")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DigestRefused, unknown_user, "nobody")->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration for the ratios (the CPU
// time: the wall time of a shared machine wanders more than the gap sought).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // One figure a benchmark: its median over repetitions, or its one run.
      if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* family : {"EnvelopeRefused", "DigestRefused"}) {
      double known = 0;
      double unknown = 0;
      for (const auto& [name, time] : times_) {
        if (name.rfind(family, 0) != 0) continue;
        (name.find("unknown_user") != std::string::npos ? unknown : known) = time;
      }
      if (known > 0) {
        std::printf("%s: unknown user / known user (CPU time) = %.3f\n", family, unknown / known);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
