// Kind 18 on a file of any rate from 8 kHz, mono or stereo, in 10 ms blocks: one line per score.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysers.h"
#include "quorvelex/sound_detector.h"

namespace host {
namespace {

// The module takes blocks of at least this many values, over all channels.
constexpr int64_t kLeastBlockValues = 160;
constexpr int kBlocksPerSecond = 100;

// The module averages stereo, so mono with each sample given twice is the same sound; that lets
// it take mono below 16 kHz, whose 10 ms blocks hold too few values.
std::vector<int16_t> Doubled(const std::vector<int16_t>& mono) {
  std::vector<int16_t> stereo;
  stereo.reserve(2 * mono.size());
  for (const int16_t sample : mono) stereo.insert(stereo.end(), 2, sample);
  return stereo;
}

}  // namespace

void AnalyseSoundDetector(const Analysis& analysis) {
  const Sound& sound = analysis.sound;
  if (sound.channels > 2 || int64_t{sound.rate_hz} * 2 / kBlocksPerSecond < kLeastBlockValues) {
    throw std::runtime_error(analysis.options.input.string() + ": has " +
                             std::to_string(sound.channels) + " channel(s) at " +
                             std::to_string(sound.rate_hz) +
                             " Hz, but kind 18 needs one or two channels at 8000 Hz or more; " +
                             ConversionAdvice(analysis.options.input));
  }
  const bool doubled = sound.channels == 1 && sound.rate_hz / kBlocksPerSecond < kLeastBlockValues;
  const std::vector<int16_t> samples = doubled ? Doubled(sound.samples) : sound.samples;
  const int channels = doubled ? 2 : sound.channels;
  const auto block = static_cast<size_t>(int64_t{sound.rate_hz} * channels / kBlocksPerSecond);

  const auto module =
      analysis.plugin.Create<quorvelex::ISoundClassifier>(quorvelex::ModuleKind::SoundClassifier);
  module->SetMode(0);
  float last = 0.0f;
  for (size_t start = 0; start + block <= samples.size(); start += block) {
    if (module->Process(samples.data() + start, static_cast<int32_t>(block), sound.rate_hz,
                        static_cast<uint32_t>(channels)) != 0) {
      throw std::runtime_error("the sound detector refused a block");
    }
    float result = 0.0f;
    uint32_t mode = 0;
    module->GetResult(&result, &mode);
    const size_t done = (start + block) / channels;
    if (result != last) {
      JsonLine(analysis.out, static_cast<double>(done) / sound.rate_hz)
          .Add("result", double{result});
      last = result;
    }
    analysis.progress.Update(done);
  }
}

}  // namespace host
