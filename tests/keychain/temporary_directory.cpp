/*
 * Makes a uniquely named directory with mkdtemp and hands its path to a FolderRemovedAtExit that
 * the object owns.
 */
#include "tests/keychain/temporary_directory.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace ardo::testing {

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ardo-keychain-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  // A throwing constructor never runs its own destructor, so the still empty directory is removed
  // by hand here.
  try {
    removal_ = std::make_unique<FolderRemovedAtExit>(path_);
  } catch (...) {
    ::rmdir(path_.c_str());
    throw;
  }
}

TemporaryDirectory::~TemporaryDirectory() = default;

}  // namespace ardo::testing
