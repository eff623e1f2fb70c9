#pragma once

#include <filesystem>

namespace host {

struct DiarizeOptions {
  std::filesystem::path input;
  std::filesystem::path embeddings;  // none when empty
  double speed = 20.0;
};

// Prints who speaks when in a 16 kHz mono file, as the final segments of the diarization module
// in RTTM, with times in seconds of the file. With `embeddings`, writes each speaker's embedding
// there, one number a line, in a file named after the speaker.
void Diarize(const DiarizeOptions& options);

}  // namespace host
