// A directory under $TMPDIR (or /tmp) that is removed with everything in it
// when the object goes away.
#pragma once

#include <string>

namespace ardo::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ardo::testing
