#pragma once

#include <filesystem>

namespace host {

struct EnrolOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
};

// Computes the speaker embedding of the speech in a 16 kHz mono file and writes it as text: the
// mean direction of the module's embeddings of each 1.55 s of it. Refuses a file with less speech
// than that.
void Enrol(const EnrolOptions& options);

}  // namespace host
