#pragma once

#include <filesystem>

namespace host {

struct TalkTimeOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
  float picknet = 10.0f;
};

// Prints the talk-time events as they come, then the enrolled user's segments, one JSON object a
// line with times in seconds of the file.
void TalkTime(const TalkTimeOptions& options);

}  // namespace host
