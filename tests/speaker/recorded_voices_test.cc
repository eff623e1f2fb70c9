// The trained embedding network on real speech: the recordings of the build's speech-recognition
// test data, read by two different people.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speaker/campp_extractor.h"

namespace quorvelex {
namespace {

constexpr char kTestData[] = "/usr/share/pocketsphinx/test/data/";

// The samples of a 16 kHz mono 16-bit file, full scale at 1: a WAV file's data chunk, or the whole
// of a raw file. Empty if a WAV file has no data.
std::vector<float> ReadSamples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  size_t begin = 0;
  size_t end = bytes.size();
  if (path.ends_with(".wav")) {
    constexpr size_t kRiffHeader = 12;
    constexpr size_t kChunkHeader = 8;
    end = 0;
    for (size_t at = kRiffHeader; at + kChunkHeader <= bytes.size();) {
      uint32_t size = 0;
      std::memcpy(&size, &bytes[at + 4], sizeof(size));
      if (std::string(&bytes[at], 4) == "data") {
        begin = at + kChunkHeader;
        end = std::min<size_t>(begin + size, bytes.size());
        break;
      }
      at += kChunkHeader + size + (size & 1);
    }
  }
  std::vector<float> samples;
  for (size_t at = begin; at + 1 < end; at += 2) {
    int16_t code = 0;
    std::memcpy(&code, &bytes[at], sizeof(code));
    samples.push_back(code / 32768.0f);
  }
  return samples;
}

std::vector<float> Embedding(CamppExtractor& extractor, const std::string& name) {
  const std::vector<float> pcm = ReadSamples(kTestData + name);
  EXPECT_GE(pcm.size(), size_t{2 * kSampleRateHz}) << name;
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

// One woman reads two sentences of a novel; a man asks a robot to go forward. Diarization joins a
// segment to a speaker from a cosine of 0.65. Untrained weights, or a miswired network, give
// about the same cosine to every pair.
TEST(RecordedVoices, OneReaderJoinsAndTwoReadersStayApart) {
  constexpr double kJoin = 0.65;
  constexpr double kMargin = 0.2;
  const auto extractor = CreateCamppExtractor(CpuFeatureLevel::Avx);
  ASSERT_TRUE(extractor->Init());
  const std::vector<float> first =
      Embedding(*extractor, "librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
  const std::vector<float> second =
      Embedding(*extractor, "librivox/sense_and_sensibility_01_austen_64kb-0890.wav");
  const std::vector<float> other = Embedding(*extractor, "goforward.raw");
  const double same = Cosine(first, second);
  EXPECT_GE(same, kJoin);
  EXPECT_GE(same - Cosine(first, other), kMargin);
  EXPECT_GE(same - Cosine(second, other), kMargin);
}

}  // namespace
}  // namespace quorvelex
