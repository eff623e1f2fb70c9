#include "quorvelex/denoise.h"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;

TEST_F(HostTest, SaysWhatItIs) {
  EXPECT_EQ(Host("--version").out, "quorvelex 7.2.1.88430\n");
  EXPECT_THAT(Host("--help").out, HasSubstr("denoise"));
}

// The untrained sets pass their input through. A shift by one sample would leave under 20 dB.
TEST_F(HostTest, DenoisedFilesLineUpWithTheirInputInEveryMode) {
  const std::vector<int16_t> voice = test::SyntheticVoice(4001);
  WriteSound("in.wav", {kSampleRateHz, 1, voice});
  for (DenoiseMode mode = 0; mode <= kLastDenoiseMode; ++mode) {
    ASSERT_EQ(Host("denoise in.wav out.wav --mode " + std::to_string(mode)).exit_code, 0);
    EXPECT_GT(test::SnrDb(host::ReadSpeech(Path("out.wav")), voice), 25) << "mode " << mode;
  }
}

TEST_F(HostTest, TheThreadedModuleWritesTheSameFile) {
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(4001)});
  ASSERT_EQ(Host("denoise in.wav a.wav --cpu-level 7").exit_code, 0);
  ASSERT_EQ(Host("denoise in.wav b.flac --cpu-level 7 --threaded").exit_code, 0);
  EXPECT_EQ(host::ReadSpeech(Path("a.wav")), host::ReadSpeech(Path("b.flac")));
}

TEST_F(HostTest, ABadFileGivesOneLineAndNoOutput) {
  WriteSound("good.wav", {kSampleRateHz, 1, {}});
  WriteSound("fast.wav", {44100, 1, {1, 2}});
  std::ofstream(Path("text.wav")) << "not a sound";
  const std::pair<const char*, const char*> cases[] = {{"missing.wav out.wav", "missing.wav"},
                                                       {"text.wav out.wav", "text.wav"},
                                                       {"fast.wav out.wav", "44100 Hz"},
                                                       {"good.wav no/out.wav", "no/out.wav"}};
  for (const auto& [files, mention] : cases) {
    const Result result = Host(std::string("denoise ") + files);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr(mention));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
  }
}

}  // namespace
}  // namespace quorvelex
