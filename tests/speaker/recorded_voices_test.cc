// The trained embedding network on real speech: the recordings of the build's speech-recognition
// test data, read by two different people.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speaker/campp_extractor.h"

namespace quorvelex {
namespace {

constexpr char kTestData[] = "/usr/share/pocketsphinx/test/data/";

// The samples of a 16 kHz mono 16-bit WAV file, full scale at 1; empty if it is not one.
std::vector<float> ReadWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  constexpr size_t kRiffHeader = 12;
  constexpr size_t kChunkHeader = 8;
  for (size_t at = kRiffHeader; at + kChunkHeader <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], sizeof(size));
    if (std::string(&bytes[at], 4) == "data") {
      const size_t count = std::min<size_t>(size, bytes.size() - at - kChunkHeader) / 2;
      std::vector<float> samples(count);
      for (size_t i = 0; i < count; ++i) {
        int16_t code = 0;
        std::memcpy(&code, &bytes[at + kChunkHeader + 2 * i], sizeof(code));
        samples[i] = code / 32768.0f;
      }
      return samples;
    }
    at += kChunkHeader + size + (size & 1);
  }
  return {};
}

std::vector<float> Embedding(CamppExtractor& extractor, const std::string& name) {
  const std::vector<float> pcm = ReadWav(kTestData + name);
  EXPECT_GE(pcm.size(), size_t{kSpeakerWindowSamples}) << name;
  std::vector<float> embedding(kCamppEmbeddingSize);
  std::vector<float> fbank(kSpeakerWindowFbankSize);
  const int samples = static_cast<int>(std::min<size_t>(pcm.size(), kSpeakerWindowSamples));
  extractor.ExtractEmbedding(pcm.data(), embedding.data(), samples, fbank.data(), false);
  return embedding;
}

double Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += double{a[i]} * b[i];
    aa += double{a[i]} * a[i];
    bb += double{b[i]} * b[i];
  }
  return dot / std::sqrt(aa * bb);
}

// Diarization joins a segment to a speaker from a cosine of 0.65; other speakers should stay under
// 0.4. Untrained weights give about the same cosine to every pair.
TEST(RecordedVoices, OneReaderJoinsAndTwoReadersStayApart) {
  constexpr double kJoin = 0.65;
  constexpr double kApart = 0.4;
  const auto extractor = CreateCamppExtractor(CpuFeatureLevel::Avx);
  ASSERT_TRUE(extractor->Init());
  const std::vector<float> first =
      Embedding(*extractor, "librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
  const std::vector<float> second =
      Embedding(*extractor, "librivox/sense_and_sensibility_01_austen_64kb-0920.wav");
  const std::vector<float> other = Embedding(*extractor, "cards/005.wav");
  EXPECT_GE(Cosine(first, second), kJoin);
  EXPECT_LT(Cosine(first, other), kApart);
  EXPECT_LT(Cosine(second, other), kApart);
}

}  // namespace
}  // namespace quorvelex
