/*
 * Runs the analyse command on synthetic voice and checks the lines it prints, then the errors for
 * kind 7 and for stereo input.
 */
#include <algorithm>
#include <string>

#include <gmock/gmock.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;
using testing::StartsWith;

// Two seconds: the first decision at 1.01 s and one every 250 ms after it.
TEST_F(HostTest, AnalysesEveryClassifierKind) {
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(2 * kSampleRateHz)});
  for (const int kind : {5, 6, 8, 9}) {
    const Result result = Host("analyse --kind " + std::to_string(kind) + " in.wav");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("{\"time\": 1.01, ")) << "kind " << kind;
    // Decisions at 1.01, 1.26, 1.51 and 1.76 s give four lines; the next would fall at 2.01 s,
    // past the end of the 2 s input.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << "kind " << kind;
  }
  const Result seven = Host("analyse --kind 7 in.wav");
  EXPECT_NE(seven.exit_code, 0);
  EXPECT_THAT(seven.err, HasSubstr("no network"));
  WriteSound("stereo.wav", {kSampleRateHz, 2, test::SyntheticVoice(2 * kSampleRateHz)});
  EXPECT_THAT(Host("analyse --kind 5 stereo.wav").err, HasSubstr("16 kHz mono"));
}

}  // namespace
}  // namespace quorvelex
