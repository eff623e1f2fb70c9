#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "analysers.h"
#include "quorvelex/lipsync.h"

namespace host {
namespace {

using quorvelex::kFrameSamples;
using quorvelex::kLipsyncStateFactor;
using quorvelex::kSampleRateHz;

// The module tells of no frame that leaves its code alone, so nothing says when it has caught up.
// At the pace of a live host, a push comes long after the worker has finished the frame before,
// and its queue of 20 frames covers 200 ms of delay without a loss; --speed shortens both. A code
// is put at the time of the latest frame pushed, which is later than its own frame only while the
// worker lags.
constexpr auto kFramePeriod = std::chrono::milliseconds(10);
constexpr auto kDrainWait = std::chrono::milliseconds(250);

// Prints each new code, with the time of the frame that was pushed last.
class CodePrinter final : public quorvelex::LipsyncObserver {
 public:
  explicit CodePrinter(std::ostream& out) : out_(out) {}

  void OnLipsyncResult(int32_t code) override {
    const double seconds = static_cast<double>(pushed_ - 1) * kFrameSamples / kSampleRateHz;
    std::lock_guard lock(lock_);
    JsonLine(out_, seconds)
        .Add("code", code)
        .Add("class", code % kLipsyncStateFactor)
        .Add("window_state", code / kLipsyncStateFactor);
  }

  void Pushed() { ++pushed_; }

 private:
  std::ostream& out_;
  std::mutex lock_;
  std::atomic<int64_t> pushed_ = 0;
};

}  // namespace

void AnalyseLipsync(const Analysis& analysis) {
  const Sound& sound = analysis.sound;
  CodePrinter printer(analysis.out);  // outlives the module's worker
  const auto module =
      analysis.plugin.Create<quorvelex::ILipsyncProcessor>(quorvelex::ModuleKind::Lipsync);
  if (!module->Init(analysis.options.cpu_level, &printer) || !module->StartProcessing()) {
    throw std::runtime_error("the module did not start");
  }
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kFramePeriod) / analysis.options.speed);
  auto next = std::chrono::steady_clock::now();
  for (size_t i = 0; i < FrameCount(sound.samples.size()); ++i) {
    const Frame frame = FrameAt(sound.samples, i);
    const quorvelex::LipsyncFrame record = {frame.data(), sizeof(frame), 0};
    printer.Pushed();
    module->PushFrame(&record);
    next += period;
    std::this_thread::sleep_until(next);
    analysis.progress.Update(i * kFrameSamples);
  }
  std::this_thread::sleep_for(kDrainWait);
  module->Uninit();
}

}  // namespace host
