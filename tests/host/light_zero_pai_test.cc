#include "quorvelex/light_zero_pai.h"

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
using testing::StartsWith;

// A code a second, timed by the frame whose step made it; the untrained set turns no gate on.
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

TEST_F(HostTest, Kind19TakesOnly16KilohertzMono) {
  WriteSound("stereo.wav", {kSampleRateHz, 2, {1, 2, 3, 4}});
  const Result result = Host("analyse --kind 19 stereo.wav");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("16 kHz mono"));
}

}  // namespace
}  // namespace quorvelex
