#pragma once

#include <filesystem>

namespace host {

struct TalkTimeOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
  float picknet = 10.0f;
};

// Prints the talk-time events and the enrolled user's segments in time order, then the totals, one
// JSON object a line with times in seconds of the file.
void TalkTime(const TalkTimeOptions& options);

}  // namespace host
