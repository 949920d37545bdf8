// The files of one folder served under "/" (the demo's pages): regular
// files only, no path that climbs out, "/" and folders answered by their
// index.html.
#pragma once

#include <optional>
#include <string>

#include "programs/ardo-service/http_message.h"

namespace ardo::service_program {

class StaticPages {
 public:
  // Null when `folder` is not a folder.
  static std::optional<StaticPages> Open(const std::string& folder);

  // The file's answer, or null when the folder has no such file.
  std::optional<HttpAnswer> Find(const std::string& path) const;

 private:
  explicit StaticPages(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

}  // namespace ardo::service_program
