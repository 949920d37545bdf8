// How often a page may put the password window before the user: an origin
// whose Prompt the user cancelled kCancelsAllowed times within kCancelWindow
// gets no window, only a refusal, for kQuietTime after the last of them, so
// that a page cannot reopen the window as fast as the user closes it. A
// settled Prompt forgets the origin's cancels.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ardo::native_host {

class PromptThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kCancelsAllowed = 3;
  static constexpr std::chrono::seconds kCancelWindow{60};
  static constexpr std::chrono::seconds kQuietTime{60};

  explicit PromptThrottle(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // False while the origin's quiet time runs.
  bool MayShow(const std::string& origin);
  void Cancelled(const std::string& origin);
  void Settled(const std::string& origin) { origins_.erase(origin); }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Record {
    std::vector<TimePoint> cancels;  // within the window
    TimePoint quiet_until{};
  };
  // Drops what no longer counts, so that the table holds only origins that
  // cancelled within the last minute or so.
  void Forget(TimePoint now);

  Clock clock_;
  std::map<std::string, Record> origins_;
};

}  // namespace ardo::native_host
