// The cryptographically strong random source that the envelopes' padding
// comes from. It either fills the whole request or reports failure; there is
// no weaker fallback. The process uses the system's source unless a test
// installs another (ScopedRandomSource).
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

// The source in use: the installed one, else the system's.
RandomSource& CurrentRandomSource();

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
