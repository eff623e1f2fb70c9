/*
 * Runs a whole speech file through the denoising module, one frame in and one frame out, and
 * writes the result. The module is set up and led in with silence first; then the file is fed with
 * extra frames at its end, and the module's delay is cut from the front of what came back.
 */
#include "denoise.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "embedding_file.h"
#include "output_file.h"
#include "progress.h"
#include "sound_file.h"

namespace host {
namespace {

using quorvelex::IDenoiseProcessing;
using quorvelex::kFrameSamples;
using quorvelex::ModuleKind;

// Silence that carries the module through its switch-in, which takes 13 frames at most here.
constexpr int kLeadInFrames = 16;

// A live host would call ProcessFrame and go on without a frame that is late. A file can wait.
Frame Exchange(IDenoiseProcessing& module, Frame frame) {
  const quorvelex::DenoiseFrameIn in = {.samples1 = frame.data(), .sample_count = kFrameSamples};
  module.PushFrame(&in);
  // Waits for this frame's worth of output, so each push is matched by one pull and none piles up
  // between calls.
  while (module.AvailableSamples() < kFrameSamples) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::array<float, quorvelex::kSpectrumBins> mask_re;
  std::array<float, quorvelex::kSpectrumBins> mask_im;
  quorvelex::DenoiseFrameOut out = {
      .samples1 = frame.data(), .mask_re = mask_re.data(), .mask_im = mask_im.data()};
  module.PullFrame(&out, kFrameSamples);
  return frame;
}

}  // namespace

void Denoise(const DenoiseOptions& options) {
  CheckOutputs({options.input, options.embedding}, {options.output});
  const std::vector<int16_t> input = ReadSpeech(options.input);
  const std::vector<float> embedding =
      options.embedding.empty()
          ? std::vector<float>()
          : ReadEmbedding(options.embedding, quorvelex::kSpeakerEmbeddingSize);

  const Plugin plugin;
  const auto module = plugin.Create<IDenoiseProcessing>(options.threaded ? ModuleKind::Denoise
                                                                         : ModuleKind::DenoiseSync);
  // The module counts modes one higher than the options do: option 3 is passed as 4. Mode and
  // embedding are both set before Init.
  module->SetMode(options.mode + 1, false);
  if (!embedding.empty()) module->SetSpeakerEmbedding(embedding.data());
  if (!module->Init(options.cpu_level)) throw std::runtime_error("the module did not start");
  // What comes back for these silent frames is thrown away.
  for (int i = 0; i < kLeadInFrames; ++i) Exchange(*module, {});

  // The delay is added to the length so that the end of the speech, which comes out late, is still
  // pulled.
  const size_t frames = FrameCount(input.size() + quorvelex::kDenoiseDelaySamples);
  std::vector<int16_t> output;
  Progress progress(frames);
  for (size_t i = 0; i < frames; ++i) {
    const Frame frame = Exchange(*module, FrameAt(input, i));
    output.insert(output.end(), frame.begin(), frame.end());
    progress.Update(i);
  }
  // Dropping the delay puts output sample 0 at input sample 0; the resize then gives the file the
  // length of the input.
  output.erase(output.begin(), output.begin() + quorvelex::kDenoiseDelaySamples);
  output.resize(input.size());
  WriteSpeech(options.output, output);
}

}  // namespace host
