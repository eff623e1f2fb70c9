#include "output_file.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const fs::path& path, const std::string& reason) {
  throw std::runtime_error(path.string() + ": " + reason);
}

// A file without any write permission counts as read-only even for a user whom the system would
// let write it.
bool Writable(const fs::path& path) {
  constexpr fs::perms kAnyWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return access(path.c_str(), W_OK) == 0 &&
         (fs::status(path).permissions() & kAnyWrite) != fs::perms::none;
}

// The folder must exist, since nothing is created before the work.
void CheckFolderOf(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder)) Refuse(path, "its folder " + folder.string() + " does not exist");
  // A finished output replaces the old file by renaming a draft beside it.
  if (!Writable(folder) || access(folder.c_str(), X_OK) != 0) {
    Refuse(path, "its folder " + folder.string() + " is not writable");
  }
}

void CheckOutput(std::initializer_list<fs::path> inputs, const fs::path& output) {
  if (output == "-") Refuse(output, "the host writes only to files, not to standard output");
  if (!fs::exists(output)) {
    CheckFolderOf(output);
    return;
  }
  for (const fs::path& input : inputs) {
    std::error_code missing;
    if (fs::equivalent(input, output, missing)) {
      Refuse(output, "is the input " + input.string() + ", which writing it would destroy");
    }
  }
  if (fs::is_directory(output)) Refuse(output, "is a folder, not a file");
  if (!Writable(output)) Refuse(output, "is not writable");
  if (fs::is_regular_file(output)) CheckFolderOf(output);
}

}  // namespace

void CheckOutputs(std::initializer_list<fs::path> inputs, std::initializer_list<fs::path> outputs) {
  for (const fs::path& output : outputs) CheckOutput(inputs, output);
}

void CheckOutputFolder(const fs::path& folder) {
  if (folder == "-") Refuse(folder, "the host writes only to files, not to standard output");
  // The nearest part of the path that exists must be a folder that can take a new one.
  fs::path existing = folder;
  while (!existing.empty() && !fs::exists(existing)) existing = existing.parent_path();
  if (existing.empty()) existing = ".";
  if (!fs::is_directory(existing)) Refuse(folder, existing.string() + " is not a folder");
  if (!Writable(existing) || access(existing.c_str(), X_OK) != 0) {
    Refuse(folder, existing.string() + " is not writable");
  }
}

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
