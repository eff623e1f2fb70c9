#pragma once

#include <filesystem>

namespace host {

struct EnrolOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
};

// Computes the speaker embedding of the last 1.55 s of speech in a 16 kHz mono file and writes it
// as text. Refuses a file with less speech than that.
void Enrol(const EnrolOptions& options);

}  // namespace host
