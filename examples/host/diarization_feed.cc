/*
 * Paces a meeting into the diarization module: each frame waits for its time and then for the
 * listener to say that no analysis holds it back.
 */
#include "diarization_feed.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "progress.h"
#include "sound_file.h"

namespace host {

using quorvelex::kFrameSamples;

int FeedMeeting(quorvelex::ISpeakerDiarizationProcess& module, DiarizationListener& listener,
                const std::vector<int16_t>& samples, std::span<const float> voice_probabilities,
                double speed) {
  using Clock = DiarizationListener::Clock;
  // Frame length divided by speed, so a speed of 2 halves the time between frames.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / (speed * quorvelex::kSampleRateHz / kFrameSamples)));
  // A frame without a voice probability is not fed, nor a probability without a frame.
  const size_t frames = std::min(FrameCount(samples.size()), voice_probabilities.size());
  Progress progress(frames);
  int overdue = 0;
  Clock::time_point next = Clock::now();
  for (size_t i = 0; i < frames; ++i) {
    std::this_thread::sleep_until(next);
    // False means that an analysis passed its limit during this wait; it is counted and feeding
    // goes on.
    if (!listener.WaitWhileAnalysing()) ++overdue;
    const Frame frame = FrameAt(samples, i);
    // The module's quality flag: the whole file counts as clean.
    const quorvelex::DiarizationFrame record{frame.data(), kFrameSamples, voice_probabilities[i],
                                             1};
    const int32_t result = module.Process(&record);
    if (result == -1) throw std::runtime_error("the diarization module refused a frame");
    if (result == -2) throw std::runtime_error("the diarization module's queue overflowed");
    // After a wait, the frames that follow keep the pace instead of catching up.
    next = std::max(next + period, Clock::now());
    progress.Update(i);
  }
  // Told before the flush, because the listener accepts no report as final until it has a flush
  // time, and the reports may come while Flush runs.
  listener.Flushing();
  module.Flush();
  return overdue;
}

}  // namespace host
