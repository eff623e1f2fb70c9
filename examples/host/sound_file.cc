#include "sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "output_file.h"

namespace host {
namespace {

using File = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error(path.string() + ": " + reason);
}

int16_t ToSample(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

}  // namespace

Sound ReadSound(const std::filesystem::path& path) {
  SF_INFO info{};
  const File file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file) Fail(path, sf_strerror(nullptr));

  // Read as floats: libsndfile does not scale a float file that is read as integers.
  Sound sound{info.samplerate, info.channels, {}};
  std::vector<float> block(size_t{4096} * info.channels);
  while (const sf_count_t count = sf_read_float(file.get(), block.data(), std::ssize(block))) {
    std::transform(block.begin(), block.begin() + count, back_inserter(sound.samples), ToSample);
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) Fail(path, sf_strerror(file.get()));
  return sound;
}

std::vector<int16_t> ReadSpeech(const std::filesystem::path& path) {
  Sound sound = ReadSound(path);
  if (sound.rate_hz != quorvelex::kSampleRateHz || sound.channels != 1) {
    Fail(path, "has " + std::to_string(sound.channels) + " channel(s) at " +
                   std::to_string(sound.rate_hz) + " Hz, but one at 16000 Hz is needed");
  }
  return std::move(sound.samples);
}

void WriteSpeech(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  OutputFile output(path);
  const int container = path.extension() == ".flac" ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
  SF_INFO info{.samplerate = quorvelex::kSampleRateHz,
               .channels = 1,
               .format = container | SF_FORMAT_PCM_16};
  File file(sf_open(output.draft().c_str(), SFM_WRITE, &info), sf_close);
  if (!file) Fail(path, sf_strerror(nullptr));
  if (sf_write_short(file.get(), samples.data(), std::ssize(samples)) != std::ssize(samples)) {
    Fail(path, sf_strerror(file.get()));
  }
  if (const int error = sf_close(file.release())) Fail(path, sf_error_number(error));
  output.Commit();
}

size_t FrameCount(size_t samples) {
  return (samples + quorvelex::kFrameSamples - 1) / quorvelex::kFrameSamples;
}

Frame FrameAt(const std::vector<int16_t>& samples, size_t index) {
  Frame frame{};
  const size_t start = std::min(index * frame.size(), samples.size());
  std::copy_n(samples.data() + start, std::min(frame.size(), samples.size() - start), frame.data());
  return frame;
}

}  // namespace host
