/*
 * Enhances a recording with the spectral U-Net: each frame of three inputs becomes a spectrum, the
 * module turns the three into one masked spectrum, and overlap-add makes samples of it. Input 1
 * sets the output's length. The output is written only after every frame has been accepted.
 */
#include "unet.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "output_file.h"
#include "plugin.h"
#include "progress.h"
#include "short_time_spectra.h"
#include "sound_file.h"

namespace host {

void EnhanceWithUnet(const UnetOptions& options) {
  CheckOutputs({options.inputs[0], options.inputs[1], options.inputs[2]}, {options.output});
  std::array<std::vector<int16_t>, 3> inputs;
  for (int k = 0; k < 3; ++k) inputs[k] = ReadSpeech(options.inputs[k]);
  const size_t length = inputs[1].size();

  const Plugin plugin;
  const auto module = plugin.Create<quorvelex::ISpectralUnet>(quorvelex::ModuleKind::SpectralUnet);
  if (!module->Init(options.mode, nullptr, nullptr)) {
    throw std::runtime_error("the module refused mode " + std::to_string(options.mode));
  }
  static_assert(kStftBins == quorvelex::kSpectralUnetBins);
  ShortTimeSpectra stft;
  // One frame more, so that the last samples' windows are complete.
  const size_t frames = FrameCount(length) + (kStftWindow / kStftHop);
  std::vector<float> masked(2 * kStftBins);
  std::vector<float> aux(kStftBins);
  Progress progress(frames);
  for (size_t i = 0; i < frames; ++i) {
    std::array<std::vector<float>, 3> spectra;
    for (int k = 0; k < 3; ++k) spectra[k] = stft.Analyse(inputs[k], i);
    // Reset for each frame, so that a count left from the previous one cannot pass the check.
    uint32_t done = 0;
    const quorvelex::SpectralUnetIo io = {spectra[0].data(), spectra[1].data(), spectra[2].data(),
                                          masked.data(),     aux.data(),        &done};
    if (module->Process(&io) != 0 || done != 1) throw std::runtime_error("a frame was refused");
    stft.Synthesise(masked, i);
    progress.Update(i);
  }
  WriteSpeech(options.output, stft.Samples(length));
}

}  // namespace host
