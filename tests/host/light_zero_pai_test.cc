#include "quorvelex/light_zero_pai.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A code a second, timed by the frame whose step made it; no gate turns on in the first 2 s.
TEST_F(HostTest, AnalysesKind19WithoutLosingAFrame) {
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(2 * kSampleRateHz + 1)});
  const Result result = Host("analyse --kind 19 in.wav");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], R"({"time": 0.01, "detector_active": false, "decision_active": false})");
  EXPECT_THAT(lines[1], StartsWith(R"({"time": 1.01, "sequence": 1, "host_state": 0, )"
                                   R"("host_level": 16, "host_prob": 16, )"));
  EXPECT_THAT(lines[2], StartsWith(R"({"time": 2.01, "sequence": 2, )"));
}

// The sample sentences read one after another, 25 s of one talker.
std::vector<int16_t> SampleSentences() {
  std::vector<int16_t> speech;
  for (const char* number : {"0870", "0880", "0890", "0920", "0930"}) {
    const std::vector<int16_t> sentence = host::ReadSpeech(
        std::string(
            "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-") +
        number + ".wav");
    speech.insert(speech.end(), sentence.begin(), sentence.end());
  }
  return speech;
}

double MeanSquare(const std::vector<double>& samples) {
  return std::inner_product(samples.begin(), samples.end(), samples.begin(), 0.0) /
         double(samples.size());
}

// The speech with coloured noise over all of it, at `snr_db`.
std::vector<int16_t> UnderNoise(const std::vector<int16_t>& speech, double snr_db) {
  const std::vector<double> noise = test::ColouredNoise(speech.size(), 3);
  const std::vector<double> voice(speech.begin(), speech.end());
  const double scale =
      std::sqrt(MeanSquare(voice) / MeanSquare(noise) * std::pow(10, -snr_db / 10));
  std::vector<int16_t> noisy(speech.size());
  for (size_t i = 0; i < speech.size(); ++i) {
    noisy[i] = int16_t(std::clamp(std::lround(voice[i] + scale * noise[i]), -32768L, 32767L));
  }
  return noisy;
}

// With the trained sets, the held-out evaluation finds the gate shut on every clean stream and open
// in every stream under coloured noise 5 dB above the speech. Untrained sets never open it.
TEST_F(HostTest, Kind19OpensOnLoudNoiseOverSpeechAndStaysShutOnCleanSpeech) {
  const std::vector<int16_t> speech = SampleSentences();
  WriteSound("clean.wav", {kSampleRateHz, 1, speech});
  WriteSound("noisy.wav", {kSampleRateHz, 1, UnderNoise(speech, -5)});
  const Result clean = Host("analyse --kind 19 clean.wav");
  const Result noisy = Host("analyse --kind 19 noisy.wav");
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  ASSERT_EQ(noisy.exit_code, 0) << noisy.err;
  EXPECT_THAT(clean.out, Not(HasSubstr(R"("detector_active": true)")));
  EXPECT_THAT(noisy.out, HasSubstr(R"("detector_active": true)"));
}

TEST_F(HostTest, Kind19TakesOnly16KilohertzMono) {
  WriteSound("stereo.wav", {kSampleRateHz, 2, {1, 2, 3, 4}});
  const Result result = Host("analyse --kind 19 stereo.wav");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("16 kHz mono"));
}

}  // namespace
}  // namespace quorvelex
