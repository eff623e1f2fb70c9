// Kind 18 on a file of any rate, mono or stereo, in 10 ms blocks: one line per score.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "analysers.h"
#include "quorvelex/sound_detector.h"

namespace host {

void AnalyseSoundDetector(const Analysis& analysis) {
  const Sound& sound = analysis.sound;
  // As the module counts a block: 10 ms of values over all channels.
  const auto block = static_cast<size_t>(int64_t{sound.rate_hz} * sound.channels / 100);
  if (sound.channels > 2 || block < 160) {
    throw std::runtime_error(
        "the sound detector takes one or two channels and 10 ms blocks of "
        "160 values or more, not " +
        std::to_string(sound.rate_hz) + " Hz with " + std::to_string(sound.channels) + " channels");
  }
  const auto module =
      analysis.plugin.Create<quorvelex::ISoundClassifier>(quorvelex::ModuleKind::SoundClassifier);
  module->SetMode(0);
  float last = 0.0f;
  for (size_t start = 0; start + block <= sound.samples.size(); start += block) {
    if (module->Process(sound.samples.data() + start, static_cast<int32_t>(block), sound.rate_hz,
                        static_cast<uint32_t>(sound.channels)) != 0) {
      throw std::runtime_error("the sound detector refused a block");
    }
    float result = 0.0f;
    uint32_t mode = 0;
    module->GetResult(&result, &mode);
    if (result != last) {
      const double seconds = static_cast<double>(start + block) / sound.channels / sound.rate_hz;
      JsonLine(analysis.out, seconds).Add("result", double{result});
      last = result;
    }
  }
}

}  // namespace host
