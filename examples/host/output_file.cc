#include "output_file.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

OutputFile::OutputFile(const fs::path& path) : path_(path), draft_(path) {
  // A device or a pipe, such as /dev/null, is written to and never replaced.
  if (fs::exists(path) && !fs::is_regular_file(path)) return;
  path_ = fs::weakly_canonical(path);
  draft_ = path_.string() + "." + std::to_string(getpid()) + ".draft";
}

OutputFile::~OutputFile() {
  std::error_code ignored;
  if (draft_ != path_) fs::remove(draft_, ignored);
}

void OutputFile::Commit() {
  if (draft_ != path_) fs::rename(draft_, path_);
}

}  // namespace host
