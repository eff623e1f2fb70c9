#include <random>

#include "talk_time/score_timeline.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// One analysis of a meeting of `state.range(0)` chunks, a third of them the user's talk. It runs on
// the host's thread every 4.5 s, and grows with the meeting.
void TalkTimeAnalysis(benchmark::State& state) {
  ScoreTimeline timeline;
  std::mt19937 generator(1);
  std::normal_distribution<float> talk(0.75f, 0.08f);
  std::normal_distribution<float> other(0.3f, 0.1f);
  for (int64_t chunk = 0; chunk < state.range(0); ++chunk) {
    const bool talking = chunk / 20 % 3 == 0;
    timeline.Append(talking ? talk(generator) : other(generator), chunk % 50 < 45 ? 8.0f : 0.0f);
  }
  ResultSlot result;
  EventQueue events;
  MeasureInYardsticks(state, [&] { timeline.Analyse(0.0, {}, result, events); });
}
// 10 minutes, 1 hour and 8 hours, each a length that is analysed.
BENCHMARK(TalkTimeAnalysis)->Arg(399)->Arg(2400)->Arg(19200);

}  // namespace
}  // namespace quorvelex::bench
