// Sound files, whole and in memory. Failures throw std::runtime_error with one line for the user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvelex/audio_format.h"

namespace host {

struct Sound {
  int rate_hz;
  int channels;
  std::vector<int16_t> samples;  // interleaved
};

// Refuses a file that holds no audio. A file that holds less than its header promises is read as
// far as it goes, with a warning.
Sound ReadSound(const std::filesystem::path& path);

// Refuses a sound that is not 16 kHz mono, with the command that converts it.
void RequireSpeech(const Sound& sound, const std::filesystem::path& path);

// How to convert `path` to 16 kHz mono, for a refusal.
std::string ConversionAdvice(const std::filesystem::path& path);

// ReadSound, then RequireSpeech.
std::vector<int16_t> ReadSpeech(const std::filesystem::path& path);

// Writes 16 kHz mono in the OutputFormat that the name asks for.
void WriteSpeech(const std::filesystem::path& path, const std::vector<int16_t>& samples);

using Frame = std::array<int16_t, quorvelex::kFrameSamples>;

// The number of frames that hold `samples` samples.
size_t FrameCount(size_t samples);

// Frame `index`, with silence past the end.
Frame FrameAt(const std::vector<int16_t>& samples, size_t index);

}  // namespace host
