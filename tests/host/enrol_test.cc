#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(std::count(embedding.begin(), embedding.end(), '\n'), kSpeakerEmbeddingSize);

  ASSERT_EQ(Host("denoise in.wav plain.wav --mode 13").exit_code, 0);
  ASSERT_EQ(Host("denoise in.wav enrolled.wav --mode 13 --embedding speaker.txt").exit_code, 0);
  EXPECT_NE(host::ReadSpeech(Path("plain.wav")), host::ReadSpeech(Path("enrolled.wav")));

  std::ofstream(Path("short.txt")) << "1\n2\n";
  const Result result = Host("denoise in.wav out.wav --mode 13 --embedding short.txt");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("short.txt"));
  EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

}  // namespace
}  // namespace quorvelex
