/*
 * Answers a request path with a file from one folder. Open accepts only an existing folder; Find
 * then has FilePath turn the request path into a file name, opens that file, checks it through the
 * descriptor and reads it whole. Whatever fails on the way gives null and not a partial answer.
 */
#include "programs/ardo-service/static_pages.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "programs/ardo-service/descriptor.h"

namespace ardo::service_program {
namespace {

// Pages are small; a bigger file is not served rather than read whole.
constexpr off_t kLargestPage = 4 * 1024 * 1024;

// The first matching ending wins and case counts, so "A.PNG" gets the fallback. ".js" does not
// catch "a.json", as the whole ending is compared.
std::string ContentType(std::string_view path) {
  struct Type {
    std::string_view extension;
    const char* content_type;
  };
  static constexpr std::array<Type, 9> kTypes = {{{".html", "text/html"},
                                                  {".css", "text/css"},
                                                  {".js", "text/javascript"},
                                                  {".json", "application/json"},
                                                  {".png", "image/png"},
                                                  {".svg", "image/svg+xml"},
                                                  {".ico", "image/x-icon"},
                                                  {".txt", "text/plain"},
                                                  {".pem", "application/x-pem-file"}}};
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

// The path's segments joined under the folder, or empty for "..", a
// backslash or a zero byte.
std::string FilePath(const std::string& folder, const std::string& path) {
  // A zero byte would end the name early in c_str(), so the file opened would not be the path
  // checked here.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos) {
    return "";
  }
  // Whole segments are compared: "/a/../b" is refused at its second segment, while "/..x" passes.
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") return "";
    start = end + 1;
  }
  std::string file = folder + path;
  if (file.back() == '/') file += "index.html";
  return file;
}

}  // namespace

// The error_code form keeps a missing folder from throwing.
std::optional<StaticPages> StaticPages::Open(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return StaticPages(folder);
}

std::optional<HttpAnswer> StaticPages::Find(const std::string& path) const {
  std::string file = FilePath(folder_, path);
  if (file.empty()) return std::nullopt;
  struct stat status {};
  // Handles "/docs" without its final slash; "/docs/" already got its index.html in FilePath.
  if (stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) file += "/index.html";
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the S_ISREG check then
  // refuses.
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kLargestPage) {
    return std::nullopt;
  }
  HttpAnswer answer;
  // Taken from the file name and not the request path, so "/" is text/html.
  answer.content_type = ContentType(file);
  answer.body.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < answer.body.size()) {
    const ssize_t got = read(fd.get(), answer.body.data() + done, answer.body.size() - done);
    // An end before the size fstat gave means the file has shrunk; no answer is given rather than
    // a short one.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return answer;
}

}  // namespace ardo::service_program
