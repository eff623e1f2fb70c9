/*
 * Provides the clocks, the heap count and the reference cost that the benchmarks share. The
 * reference comes from running WebRTC's noise suppressor on synthetic speech; ReportYardsticks
 * divides a benchmark's mean by it.
 */
#include "yardstick.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <vector>

#include "quorvelex/audio_format.h"
#include "support/signals.h"

// Exported by the WebRTC package, which ships no header for them.
extern "C" {
// Left incomplete on purpose of use: callers hold only a pointer, which comes from WebRtcNs_Create
// and goes back to WebRtcNs_Free.
struct NsHandle;
NsHandle* WebRtcNs_Create();
void WebRtcNs_Free(NsHandle* suppressor);
int WebRtcNs_Init(NsHandle* suppressor, uint32_t rate_hz);
int WebRtcNs_set_policy(NsHandle* suppressor, int level);
void WebRtcNs_Analyze(NsHandle* suppressor, const float* frame);
void WebRtcNs_Process(NsHandle* suppressor, const float* const* bands, size_t band_count,
                      float* const* out);
}

namespace quorvelex::bench {
namespace {

double ClockSeconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The best of several passes, so that a disturbance cannot flatter the modules.
double MeasureYardstickSeconds() {
  constexpr int kLevelHigh = 2;
  constexpr int kFrames = 1000;
  constexpr int kPasses = 10;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  // The samples become floats without scaling, so they keep the 16-bit range.
  const std::vector<float> input(voice.begin(), voice.end());
  const std::unique_ptr<NsHandle, void (*)(NsHandle*)> suppressor(WebRtcNs_Create(), WebRtcNs_Free);
  WebRtcNs_Init(suppressor.get(), kSampleRateHz);
  WebRtcNs_set_policy(suppressor.get(), kLevelHigh);

  std::array<double, kPasses> seconds;
  // The suppressor is not reset between passes, so its noise estimate carries over from one to the
  // next.
  for (double& pass : seconds) {
    const double start = CpuSeconds();
    for (int frame = 0; frame < kFrames; ++frame) {
      std::array<float, kFrameSamples> output;
      const float* in = &input[frame * kFrameSamples];
      float* out = output.data();
      // Analyze updates the noise estimate from the frame before Process filters that frame, so
      // both belong to the cost.
      WebRtcNs_Analyze(suppressor.get(), in);
      WebRtcNs_Process(suppressor.get(), &in, 1, &out);
    }
    pass = CpuSeconds() - start;
  }
  // A best pass of 5 ms over 1000 frames gives 5 µs per frame.
  return *std::min_element(seconds.begin(), seconds.end()) / kFrames;
}

}  // namespace

double CpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

size_t HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps directly are counted only in hblkhd, so without it big weight
  // tables could be missed.
  return info.uordblks + info.hblkhd;
}

double YardstickSeconds() {
  // The first call pays for all ten passes; later calls return the stored value, so every counter
  // in a run shares one reference.
  static const double yardstick = MeasureYardstickSeconds();
  return yardstick;
}

void ReportYardsticks(benchmark::State& state, double cpu_seconds) {
  // For example, 2 ms over 1000 iterations is 2 µs each, or 0.5 with a yardstick of 4 µs.
  state.counters["yardsticks"] =
      cpu_seconds / static_cast<double>(state.iterations()) / YardstickSeconds();
}

}  // namespace quorvelex::bench

namespace quorvelex::bench {
namespace {

// Reports the yardstick itself, so that a table of this run can say what one is here.
void Yardstick(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(YardstickSeconds());
  state.counters["yardstick_us"] = 1e6 * YardstickSeconds();
}
BENCHMARK(Yardstick)->Iterations(1);

}  // namespace
}  // namespace quorvelex::bench
