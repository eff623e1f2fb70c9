#pragma once

#include <filesystem>

namespace host {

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
