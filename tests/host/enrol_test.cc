/*
 * Covers enrolment through the command line, where the file that enrol writes is handed to
 * denoise, and host::MeanDirection by direct calls on small vectors.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/embedding_mean.h"
#include "host_test.h"
#include "quorvelex/denoise.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;

TEST_F(HostTest, EnrolsASpeakerForThePersonalisedModes) {
  WriteSound("voice.wav", {kSampleRateHz, 1, test::SyntheticVoice(200 * kFrameSamples, 3)});
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(4001)});
  ASSERT_EQ(Host("enrol voice.wav speaker.txt").exit_code, 0);
  const std::string embedding = ReadText("speaker.txt");
  // The file holds one value per line, each ended by a newline.
  EXPECT_EQ(std::count(embedding.begin(), embedding.end(), '\n'), kSpeakerEmbeddingSize);

  ASSERT_EQ(Host("denoise in.wav plain.wav --mode 13").exit_code, 0);
  ASSERT_EQ(Host("denoise in.wav enrolled.wav --mode 13 --embedding speaker.txt").exit_code, 0);
  // Both runs share input and mode, so an embedding that was ignored would give equal files.
  EXPECT_NE(host::ReadSpeech(Path("plain.wav")), host::ReadSpeech(Path("enrolled.wav")));

  // Two values are too few for an embedding; the run must name the file and leave no output
  // behind.
  std::ofstream(Path("short.txt")) << "1\n2\n";
  const Result result = Host("denoise in.wav out.wav --mode 13 --embedding short.txt");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("short.txt"));
  EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

TEST(MeanDirection, IsTheMeanOfTheUnitEmbeddingsAtTheirMeanLength) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> embeddings;
    std::vector<float> mean;
  };
  // For the case at right angles, the lengths 2 and 4 average to 3, and the unit vectors (1, 0)
  // and (0, 1) point along (half_root, half_root), hence 3 * half_root in both places.
  const float half_root = std::sqrt(0.5f);
  const Case cases[] = {
      {"none", {}, {}},
      {"one is itself", {{3.0f, -4.0f}}, {3.0f, -4.0f}},
      // A long embedding weighs no more than a short one: only its length counts, in the mean.
      {"two at right angles", {{2.0f, 0.0f}, {0.0f, 4.0f}}, {3 * half_root, 3 * half_root}},
      {"a silent stretch counts only in the length", {{0.0f, 0.0f}, {0.0f, 4.0f}}, {0.0f, 2.0f}},
      {"opposite directions have none", {{1.0f, 0.0f}, {-3.0f, 0.0f}}, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const std::vector<float> mean = host::MeanDirection(c.embeddings);
    // Must stop the test on a mismatch, because the loop indexes c.mean by the size of mean.
    ASSERT_EQ(mean.size(), c.mean.size()) << c.name;
    for (size_t i = 0; i < mean.size(); ++i) EXPECT_NEAR(mean[i], c.mean[i], 1e-5f) << c.name;
  }
}

}  // namespace
}  // namespace quorvelex
