/*
 * Reads whole sound files into interleaved 16-bit samples, writes 16 kHz mono files, and cuts
 * samples into fixed-size frames. ReadSound checks the path, decodes in blocks, then tells a
 * damaged file from an empty or shortened one; ReadSpeech adds the demand for 16 kHz mono.
 * WriteSpeech works on a draft and commits it only after the library has closed it without an
 * error.
 */
#include "sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "input_file.h"
#include "output_file.h"
#include "output_format.h"
#include "warning.h"

namespace host {
namespace {

using File = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error(path.string() + ": " + reason);
}

int16_t ToSample(float value) {
  // Clamping would let a NaN through, and its conversion to an integer has no defined value.
  if (std::isnan(value)) return 0;
  // An input of 1.0 scales to 32768 and is clamped to 32767, while -1.0 reaches -32768 exactly.
  return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

uint32_t LittleEndian32(const char* bytes) {
  uint32_t value = 0;
  // Goes from the highest byte down, so the bytes 10 27 00 00 (hex) give 10000 on a machine of
  // either byte order. The cast keeps bytes above 127 from being sign-extended.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// For a WAV file, whether its data chunk claims more bytes than follow it. The reader quietly
// stops at the end of the file, so a cut-off recording would otherwise pass for a whole one.
bool WavIsTruncated(const std::filesystem::path& path) {
  // A writer that streams, not knowing the length, may leave this in the header.
  constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
  std::ifstream file(path, std::ios::binary);
  char riff[12];
  if (!file.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return false;
  }
  const auto size = static_cast<uint64_t>(std::filesystem::file_size(path));
  // Each chunk starts with a four-byte name and a four-byte length; the walk ends at the data
  // chunk or when no full header is left.
  for (char chunk[8]; file.read(chunk, sizeof chunk);) {
    const uint64_t length = LittleEndian32(chunk + 4);
    const auto start = static_cast<uint64_t>(file.tellg());
    if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk that starts at byte 44 and claims 1000 bytes needs 1044, so a file of 800 is
      // truncated. The 64-bit sum cannot wrap.
      return length != kUnknownLength && start + length > size;
    }
    // RIFF pads chunks to an even size: a 5-byte chunk takes up 6.
    file.seekg(static_cast<std::streamoff>(length + (length & 1)), std::ios::cur);
  }
  return false;
}

// Why libsndfile could not open `path`, a file that can be read, in the user's terms.
std::string OpenFailure(const std::filesystem::path& path, int error) {
  switch (error) {
    case SF_ERR_SYSTEM:
      return "could not be opened; check that it can be read";
    case SF_ERR_UNSUPPORTED_ENCODING:
      return "holds audio in an encoding that libsndfile does not read; " + ConversionAdvice(path);
    default:  // unrecognised, malformed, or a fault that only one format has
      return "is not a sound file that libsndfile reads; " + ConversionAdvice(path);
  }
}

}  // namespace

Sound ReadSound(const std::filesystem::path& path) {
  if (const std::string problem = InputProblem(path); !problem.empty()) Fail(path, problem);
  SF_INFO info{};
  const File file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  // With no handle to ask, sf_error(nullptr) gives the error of the failed open.
  if (!file) Fail(path, OpenFailure(path, sf_error(nullptr)));

  // Read as floats: libsndfile does not scale a float file that is read as integers.
  Sound sound{info.samplerate, info.channels, {}};
  // A multiple of the channel count, as libsndfile requires of a read counted in items.
  std::vector<float> block(size_t{4096} * info.channels);
  while (const sf_count_t count = sf_read_float(file.get(), block.data(), std::ssize(block))) {
    std::transform(block.begin(), block.begin() + count, back_inserter(sound.samples), ToSample);
  }
  // A read that returns 0 may mean the end or a decoding error, so the error state decides. This
  // comes before the check for no audio, so that a file damaged from its start is reported as
  // damaged.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    // Counts samples per channel: 96000 stereo values are 48000 samples.
    const size_t read = sound.samples.size() / info.channels;
    Fail(path, "is damaged: libsndfile reads " +
                   (read == 0 ? "none of its audio"
                              : "only its first " + std::to_string(read) + " samples") +
                   "; give a whole copy of the recording");
  }
  if (sound.samples.empty()) Fail(path, "holds no audio");
  if (WavIsTruncated(path)) {
    Warn(path.string() + ": is cut short, holding less than its header says; reading the " +
         std::to_string(sound.samples.size() / info.channels) + " samples that are there");
  }
  return sound;
}

void RequireSpeech(const Sound& sound, const std::filesystem::path& path) {
  if (sound.rate_hz == quorvelex::kSampleRateHz && sound.channels == 1) return;
  Fail(path, "has " + std::to_string(sound.channels) + " channel(s) at " +
                 std::to_string(sound.rate_hz) + " Hz, but this needs 16 kHz mono; " +
                 ConversionAdvice(path));
}

std::string ConversionAdvice(const std::filesystem::path& path) {
  return "convert it with `sox " + path.string() + " -r 16000 -c 1 converted.wav`";
}

std::vector<int16_t> ReadSpeech(const std::filesystem::path& path) {
  Sound sound = ReadSound(path);
  RequireSpeech(sound, path);
  return std::move(sound.samples);
}

void WriteSpeech(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  const std::optional<int> format = OutputFormat(path);
  if (!format) throw std::runtime_error(OutputFormatRefusal(path));
  OutputFile output(path);
  SF_INFO info{.samplerate = quorvelex::kSampleRateHz, .channels = 1, .format = *format};
  // Declared after output, so when a later step throws, the sound file is closed before output is
  // destroyed.
  File file(sf_open(output.draft().c_str(), SFM_WRITE, &info), sf_close);
  if (!file) Fail(path, sf_strerror(nullptr));
  if (sf_write_short(file.get(), samples.data(), std::ssize(samples)) != std::ssize(samples)) {
    Fail(path, sf_strerror(file.get()));
  }
  // Closing can still fail while data is flushed, which the smart pointer's deleter would ignore.
  // The handle is gone by then, hence the message by error number.
  if (const int error = sf_close(file.release())) Fail(path, sf_error_number(error));
  output.Commit();
}

size_t FrameCount(size_t samples) {
  // Rounds up, so a partial last frame counts: at 160 samples a frame, 161 samples make 2 frames
  // and 0 make none.
  return (samples + quorvelex::kFrameSamples - 1) / quorvelex::kFrameSamples;
}

Frame FrameAt(const std::vector<int16_t>& samples, size_t index) {
  Frame frame{};
  // Capping the start keeps the subtraction below from wrapping; an index past the end copies
  // nothing and gives a silent frame.
  const size_t start = std::min(index * frame.size(), samples.size());
  std::copy_n(samples.data() + start, std::min(frame.size(), samples.size() - start), frame.data());
  return frame;
}

}  // namespace host
