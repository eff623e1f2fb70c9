#include "input_file.h"

#include <unistd.h>

#include <system_error>

namespace host {

namespace fs = std::filesystem;

std::string InputProblem(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return "no such file; check the name";
  // A folder on the way that cannot be searched, or a loop of links.
  if (error) return "cannot be reached (" + error.message() + "); check the path";
  if (fs::is_directory(status)) return "is a folder, not a file";
  if (access(path.c_str(), R_OK) != 0) return "is not readable; check its permissions";
  return "";
}

}  // namespace host
