#include <string>

#include <gmock/gmock.h>

#include "host_test.h"
#include "quorvelex/spectral_unet.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;

// The untrained sets leave spectrum 1 about as it is (17 to 21 dB on recorded speech). A shift by
// one sample, or spectra taken from the wrong file, would leave under 10 dB.
TEST_F(HostTest, EnhancedFilesLineUpWithTheSecondInput) {
  const std::vector<int16_t> voice = test::SyntheticVoice(4001, 1);
  WriteSound("0.wav", {kSampleRateHz, 1, test::SyntheticVoice(4001, 2)});
  WriteSound("1.wav", {kSampleRateHz, 1, voice});
  WriteSound("2.wav", {kSampleRateHz, 1, test::SyntheticVoice(3000, 3)});
  for (const int mode : {0, 1, 3}) {
    ASSERT_EQ(Host("unet 0.wav 1.wav 2.wav out.wav --mode " + std::to_string(mode)).exit_code, 0);
    const std::vector<int16_t> out = host::ReadSpeech(Path("out.wav"));
    ASSERT_EQ(out.size(), voice.size());
    EXPECT_GT(test::SnrDb(out, voice), 12) << "mode " << mode;
  }
  EXPECT_NE(Host("unet 0.wav 1.wav 2.wav out.wav --mode 2").exit_code, 0);
}

}  // namespace
}  // namespace quorvelex
