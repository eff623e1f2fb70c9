// Output files: checked before any work, and written whole or not at all. Failures throw
// std::runtime_error with one line for the user.
#pragma once

#include <filesystem>
#include <initializer_list>

namespace host {

// Refuses each output that could not be written, or that is one of `inputs` under any name, so
// that a command fails before its work rather than after it, and never destroys its input.
void CheckOutputs(std::initializer_list<std::filesystem::path> inputs,
                  std::initializer_list<std::filesystem::path> outputs);

// Refuses a folder that files could not later be written into. Creates nothing.
void CheckOutputFolder(const std::filesystem::path& folder);

// A file that appears whole or not at all: write to `draft()`, then `Commit()`.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::filesystem::path& draft() const { return draft_; }
  void Commit();

 private:
  std::filesystem::path path_;
  std::filesystem::path draft_;
};

}  // namespace host
