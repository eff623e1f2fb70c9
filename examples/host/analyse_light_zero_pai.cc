// Kind 19: a line for each decision code, each change of a gate, and the observer's one call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "analysers.h"
#include "quorvelex/light_zero_pai.h"

namespace host {
namespace {

using quorvelex::ILightZeroPAI;
using quorvelex::kFrameSamples;
using quorvelex::LightZeroPAIStatus;

constexpr int kFramesPerStep = 20;

class Observer final : public quorvelex::LightZeroPAIObserver {
 public:
  void OnActivated(int32_t) override { activated = true; }
  // Atomic because the call may come on a thread of the module while the feeding loop reads the
  // flag.
  std::atomic<bool> activated = false;
};

LightZeroPAIStatus Status(ILightZeroPAI& module) {
  LightZeroPAIStatus status{};
  module.GetInfo(&status);
  return status;
}

// The module drops frames while its queue of 20 is full, and runs a step at every 20th; so a host
// that waits for each step loses none.
void AwaitStep(ILightZeroPAI& module, uint64_t steps) {
  // The sleep between polls leaves the processor to the module. The test is for fewer steps, not
  // for an unequal count, so a module that is already further on does not block the loop.
  while (Status(module).step_count < steps) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void PrintCode(const Analysis& analysis, double seconds, ILightZeroPAI& module) {
  quorvelex::LightZeroPAIDecisionState decision;
  module.GetDecisionState(&decision);
  quorvelex::LightZeroPAIDetectorState detector;
  module.GetDetectorState(&detector);
  // Takes one byte of the code, the lowest being index 0. A code of 0x03500201 gives state 1,
  // level 2 and probability 80, and its top byte, 3, sets both flags.
  const auto byte = [&](int index) {
    return int{static_cast<uint8_t>(decision.code >> 8 * index)};
  };
  JsonLine(analysis.out, seconds)
      .Add("sequence", int64_t{decision.sequence})
      .Add("host_state", byte(0))
      .Add("host_level", byte(1))
      .Add("host_prob", byte(2))
      .Add("detector_was_active", (byte(3) & 1) != 0)
      .Add("decision_was_active", (byte(3) & 2) != 0)
      .Add("recently_active", detector.recent_active != 0)
      .Add("mean_mos_sig", double{detector.mean_mos_sig});
}

}  // namespace

void AnalyseLightZeroPai(const Analysis& analysis) {
  const Sound& sound = analysis.sound;
  Observer observer;  // outlives the module
  const auto module = analysis.plugin.Create<ILightZeroPAI>(quorvelex::ModuleKind::LightZeroPAI);
  // The observer goes in before the module is enabled, so that it is in place for the first step.
  module->SetObserver(&observer);
  module->SetEnabled(true);
  if (!module->IsEnabled()) throw std::runtime_error("the module did not start");

  LightZeroPAIStatus previous{};
  uint32_t sequence = 0;
  bool reported_activation = false;
  const size_t frames = FrameCount(sound.samples.size());
  for (size_t f = 0; f < frames; ++f) {
    const Frame frame = FrameAt(sound.samples, f);
    module->PushAudio(frame.data(), nullptr, nullptr, kFrameSamples, 0);
    analysis.progress.Update(f * kFrameSamples);
    // Frames 0, 20, 40 and so on each complete a step, so the counts to wait for are 1, 2, 3. At
    // most 20 frames are pushed between two waits, which the queue can hold.
    if (f % kFramesPerStep != 0) continue;
    AwaitStep(*module, f / kFramesPerStep + 1);
    const double seconds = static_cast<double>(f + 1) * kFrameSamples / quorvelex::kSampleRateHz;
    const LightZeroPAIStatus status = Status(*module);
    // The first step prints a line even if both gates are still zero, so the output states where
    // they began.
    if (status.detector_active != previous.detector_active ||
        status.decision_active != previous.decision_active || f == 0) {
      JsonLine(analysis.out, seconds)
          .Add("detector_active", status.detector_active != 0)
          .Add("decision_active", status.decision_active != 0);
    }
    previous = status;
    // Looked at only after a step, so the line bears the end time of the step at which the call
    // was noticed, and is printed once.
    if (observer.activated && !reported_activation) {
      reported_activation = true;
      JsonLine(analysis.out, seconds).Add("activated", true);
    }
    quorvelex::LightZeroPAIDecisionState decision;
    module->GetDecisionState(&decision);
    // An unchanged sequence number means that the code was already printed or, while it is 0, that
    // there is none yet.
    if (decision.sequence != sequence) {
      sequence = decision.sequence;
      PrintCode(analysis, seconds, *module);
    }
  }
}

}  // namespace host
