// The cryptographically strong random source that the envelopes' padding
// comes from. It either fills the whole request or reports failure; there is
// no weaker fallback. The process uses the source its bundle chose
// (SetProcessRandomSource, in bundle.cpp) unless a test installs another
// (ScopedRandomSource); with neither, every request fails.
#pragma once

#include <span>

namespace ardo::password {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `output`; false when the source cannot (the contents of
  // `output` are then unspecified and must not be used).
  [[nodiscard]] virtual bool Fill(std::span<unsigned char> output) = 0;
};

// The source in use: the installed one, else the process's.
RandomSource& CurrentRandomSource();

// The process's source, chosen once by the bundle; it must live until exit.
void SetProcessRandomSource(RandomSource& source);

// Installs a source for the lifetime of the guard, then puts the previous one
// back. Guards nest; the source must outlive the guard.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace ardo::password
