#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;

// A voice, its samples repeated to reach the rate, each channel its own.
host::Sound VoiceAt(int rate, int channels, int seconds) {
  const std::vector<int16_t> voice = test::SyntheticVoice(size_t(seconds) * kSampleRateHz, 5);
  std::vector<int16_t> samples(size_t(seconds) * rate * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = voice[i / channels * voice.size() / (samples.size() / channels)];
  }
  return {rate, channels, samples};
}

// Mono below 16 kHz has too few samples in 10 ms for the module, and is given to it as stereo.
TEST_F(HostTest, ScoresSoundOfAnyRateEvery40Ms) {
  for (const auto& [rate, channels] :
       {std::pair{44100, 2}, std::pair{22050, 2}, std::pair{48000, 1}, std::pair{16000, 1},
        std::pair{8000, 1}, std::pair{12000, 1}, std::pair{8000, 2}}) {
    WriteSound("in.wav", VoiceAt(rate, channels, 2));
    const auto result = Host("analyse --kind 18 in.wav");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // 1 at the first block, then a score at 0.64 s and every 40 ms to 2 s.
    ASSERT_EQ(all.size(), 1 + 35) << rate;
    EXPECT_EQ(all[0], "{\"time\": 0.01, \"result\": 1}");
    EXPECT_THAT(all[1], HasSubstr("\"time\": 0.64, \"result\": ")) << rate;
  }
}

}  // namespace
}  // namespace quorvelex
