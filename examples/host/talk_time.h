#pragma once

#include <filesystem>

namespace host {

struct TalkTimeOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
  float picknet = 10.0f;
};

// Prints each talk-time event as it comes, then, once the file has ended, the enrolled user's
// segments and the totals: one JSON object a line, with times in seconds of the file.
void TalkTime(const TalkTimeOptions& options);

}  // namespace host
