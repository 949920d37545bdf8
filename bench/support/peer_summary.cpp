#include "bench/support/peer_summary.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ardo::bench {
namespace {

constexpr std::string_view kSubject = "ardo";
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=5";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";

struct Name {
  std::string operation;  // with the argument, if any: "sha1/64"
  std::string implementation;
};

// "sha1/openssl/64" -> {"sha1/64", "openssl"}; "GetRsaPassword/ardo" ->
// {"GetRsaPassword", "ardo"}.
Name Split(const std::string& name) {
  const std::size_t first = name.find('/');
  if (first == std::string::npos) return {name, ""};
  const std::size_t second = name.find('/', first + 1);
  if (second == std::string::npos) return {name.substr(0, first), name.substr(first + 1)};
  return {name.substr(0, first) + name.substr(second), name.substr(first + 1, second - first - 1)};
}

// Seconds per iteration, by repetition.
using Repetitions = std::map<long long, double>;

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread SpreadOf(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::vector<double> Values(const Repetitions& repetitions) {
  std::vector<double> values;
  for (const auto& [index, seconds] : repetitions) values.push_back(seconds);
  return values;
}

std::string Time(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.3g us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3g ns", seconds * 1e9);
  }
  return text;
}

std::string TimeSpread(const Spread& spread) {
  return Time(spread.median) + " (" + Time(spread.low) + " - " + Time(spread.high) + ")";
}

std::string RatioSpread(const Spread& spread) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fx (%.2f - %.2f)", spread.median, spread.low, spread.high);
  return text;
}

std::string LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return text;
}

// The console shows each benchmark's median and coefficient of variation
// (or its one run); every repetition's time is kept for the summary.
class PeerSummaryReporter final : public benchmark::ConsoleReporter {
 public:
  PeerSummaryReporter()
      : ConsoleReporter(::isatty(::fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median" || run.aggregate_name == "cv") shown.push_back(run);
        continue;
      }
      if (run.repetitions <= 1) shown.push_back(run);
      if (!run.error_occurred) {
        const double seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        times_[run.benchmark_name()][run.repetition_index] = seconds;
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintSummary(const std::string& load_before) const {
    std::map<std::string, std::map<std::string, const Repetitions*>> operations;
    for (const auto& [name, repetitions] : times_) {
      const Name split = Split(name);
      operations[split.operation][split.implementation] = &repetitions;
    }
    std::printf("\nArdo beside its peers, same run: median per call (range over repetitions)\n");
    std::printf("load average before: %s, after: %s\n", load_before.c_str(), LoadAverage().c_str());
    std::printf("%-22s %-30s %-15s %-30s %s\n", "operation", "ardo", "peer", "peer's time",
                "ardo / peer time");
    for (const auto& [operation, implementations] : operations) {
      const auto subject = implementations.find(std::string(kSubject));
      if (subject == implementations.end()) continue;
      const Repetitions& ours = *subject->second;
      bool first = true;
      for (const auto& [peer, theirs] : implementations) {
        if (peer == kSubject) continue;
        std::vector<double> ratios;
        for (const auto& [index, seconds] : ours) {
          if (auto other = theirs->find(index); other != theirs->end()) {
            ratios.push_back(seconds / other->second);
          }
        }
        if (ratios.empty()) continue;
        std::printf("%-22s %-30s %-15s %-30s %s\n", first ? operation.c_str() : "",
                    first ? TimeSpread(SpreadOf(Values(ours))).c_str() : "", peer.c_str(),
                    TimeSpread(SpreadOf(Values(*theirs))).c_str(),
                    RatioSpread(SpreadOf(ratios)).c_str());
        first = false;
      }
    }
  }

 private:
  std::map<std::string, Repetitions> times_;
};

bool Given(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  }
  return false;
}

}  // namespace

int RunWithPeerSummary(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = kDefaultRepetitions;
  std::string interleaving = kDefaultInterleaving;
  if (!Given(argc, argv, "--benchmark_repetitions")) arguments.push_back(repetitions.data());
  if (!Given(argc, argv, "--benchmark_enable_random_interleaving")) {
    arguments.push_back(interleaving.data());
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  const std::string load_before = LoadAverage();
  PeerSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(load_before);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ardo::bench
