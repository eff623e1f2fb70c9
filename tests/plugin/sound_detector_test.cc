/*
 * Loads the sound classifier from the plug-in and pins down when its score moves, which blocks it
 * takes and what its payload shows. Voice makes PCM for a format, Results feeds it block by block
 * and reads the result after each, and Changes turns those results into block numbers, so the
 * schedule tests compare the moments of scoring and not the scores. A module carries its count of
 * audio from call to call, so a test that starts from nought needs a module of its own.
 */
#include "quorvelex/sound_detector.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvelex/audio_format.h"
#include "quorvelex/extension.h"
#include "support/allocations.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using Module = test::Module<ISoundClassifier>;
using testing::ElementsAre;
using testing::ElementsAreArray;

// No padding follows the first byte: the floats sit at 1 and 5, where natural alignment would put
// them at 4 and 8. That makes 1 + 4 + 4 = 9 bytes, the length the module reports.
static_assert(offsetof(SoundClassifierPayload, previous) == 1);
static_assert(offsetof(SoundClassifierPayload, current) == 5);

Module Create() { return test::CreateModule<ISoundClassifier>(ModuleKind::SoundClassifier); }

float Result(ISoundClassifier& module) {
  float result = -1.0f;
  uint32_t mode = 99;
  EXPECT_EQ(0, module.GetResult(&result, &mode));
  return result;
}

// Returns a copy, which later calls to Process can't change, so a test can compare the payload
// before and after. The bytes are read even when the reported length is 0, so the module must hand
// out a full struct either way.
SoundClassifierPayload Payload(ISoundClassifier& module, uint8_t* length = nullptr) {
  const uint8_t* data = nullptr;
  uint8_t size = 99;
  EXPECT_EQ(0, module.GetPayload(&data, &size));
  if (length != nullptr) *length = size;
  SoundClassifierPayload payload;
  std::memcpy(&payload, data, sizeof(payload));
  return payload;
}

// A voice at any rate: `seconds` of it, each channel its own.
std::vector<int16_t> Voice(int rate, int channels, int blocks_of_10ms) {
  const std::vector<int16_t> voice =
      test::SyntheticVoice(size_t(blocks_of_10ms) * kFrameSamples * channels, 3);
  // Multiplying before dividing keeps the half values: 72 blocks at 22050 Hz give 15876 values a
  // channel, where 220 a block would give 15840 and fall short.
  std::vector<int16_t> pcm(size_t(blocks_of_10ms) * rate / 100 * channels);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = voice[i * voice.size() / pcm.size()];
  return pcm;
}

// The results after each block, fed `values` at a time.
std::vector<float> Results(ISoundClassifier& module, const std::vector<int16_t>& pcm, int rate,
                           int channels, int values) {
  std::vector<float> results;
  for (size_t start = 0; start + values <= pcm.size(); start += values) {
    EXPECT_EQ(0, module.Process(pcm.data() + start, values, rate, channels)) << start;
    results.push_back(Result(module));
  }
  return results;
}

// The blocks after which the result changed, counted from 1.
std::vector<int> Changes(const std::vector<float>& results) {
  std::vector<int> changes;
  // The first result has nothing before it, so the step from 0 to 1 on a module's first block is
  // not listed. A difference between results[62] and results[63] gives 64.
  for (size_t i = 1; i < results.size(); ++i) {
    if (results[i] != results[i - 1]) changes.push_back(static_cast<int>(i) + 1);
  }
  return changes;
}

TEST(SoundDetectorPluginTest, KeepsItsSlotOrder) {
  EXPECT_EQ(test::SlotOf(&ISoundClassifier::Process), 2);
  EXPECT_EQ(test::SlotOf(&ISoundClassifier::SetMode), 3);
  EXPECT_EQ(test::SlotOf(&ISoundClassifier::GetPayload), 4);
  EXPECT_EQ(test::SlotOf(&ISoundClassifier::GetResult), 5);
  Module module = Create();
  EXPECT_EQ(0, (test::CallSlot<int32_t, uint32_t>(module.get(), 3, 0u)));
  uint8_t length = 0;
  Payload(*module, &length);
  EXPECT_EQ(length, 9);
}

TEST(SoundDetectorPluginTest, ScoresEveryFourthBlockFromTheSixtyFourth) {
  Module module = Create();
  EXPECT_EQ(Result(*module), 0.0f);
  const std::vector<int16_t> pcm = Voice(16000, 1, 80);
  std::vector<float> results;
  for (int block = 0; block < 80; ++block) {
    const int16_t* samples = pcm.data() + block * kFrameSamples;
    // A block of half the length comes before the 67th. It is refused and must not count, or the
    // score due at 68 would come at 67.
    if (block == 66) {
      EXPECT_EQ(-1, module->Process(samples, 80, 16000, 1));
    }
    EXPECT_EQ(0, module->Process(samples, kFrameSamples, 16000, 1));
    results.push_back(Result(*module));
  }
  EXPECT_EQ(results[0], 1.0f);
  EXPECT_EQ(results[62], 1.0f);
  EXPECT_THAT(Changes(results), ElementsAre(64, 68, 72, 76, 80));
}

TEST(SoundDetectorPluginTest, RefusesBlocksOutsideTheFormats) {
  struct Case {
    int rate;
    uint32_t channels;
    int values;
    int expected;
  };
  // At least 160 values are needed, however long they last: 2 ms at 48000 Hz pass as stereo with
  // 192 values and fail as mono with 96. In the last row, rate times channels no longer fits an
  // int.
  const Case cases[] = {
      {16000, 1, 160, 0},  {16000, 1, 80, -1}, {48000, 1, 480, 0},       {48000, 1, 240, 0},
      {48000, 1, 96, -1},  {48000, 2, 960, 0}, {48000, 2, 480, 0},       {48000, 2, 192, 0},
      {48000, 2, 500, -1}, {8000, 1, 80, -1},  {8000, 2, 160, 0},        {16000, 0, 160, -1},
      {16000, 3, 480, -1}, {0, 1, 160, -1},    {-16000, 1, 160, -1},     {44100, 1, 441, 0},
      {22050, 2, 441, 0},  {22050, 2, 220, 0}, {2147483647, 2, 160, -1},
  };
  const std::vector<int16_t> pcm(1000, 100);
  for (const Case& c : cases) {
    Module module = Create();
    // SetMode leaves the payload's mode byte alone; Process writes it once the number of values
    // passes, before it judges rate and channels. So 500 values at 48000 Hz stereo are refused but
    // show 7, while 80 values leave 0.
    module->SetMode(0);
    module->SetMode(7);
    EXPECT_EQ(c.expected, module->Process(pcm.data(), c.values, c.rate, c.channels))
        << c.rate << " Hz, " << c.channels << " channels, " << c.values;
    EXPECT_EQ(Result(*module), c.expected == 0 ? 1.0f : 0.0f);
    // Only a block of too few values leaves the mode byte alone.
    EXPECT_EQ(Payload(*module).mode, c.values < 160 ? 0 : 7);
  }
  Module module = Create();
  EXPECT_EQ(-1, module->Process(nullptr, 160, 16000, 1));
  EXPECT_EQ(-1, module->GetResult(nullptr, nullptr));
  EXPECT_EQ(-1, module->GetPayload(nullptr, nullptr));
}

TEST(SoundDetectorPluginTest, ShowsThePayloadInModeZeroAndFreezesItAboveOne) {
  Module module = Create();
  uint8_t length = 99;
  EXPECT_EQ(Payload(*module, &length).mode, 0);
  EXPECT_EQ(length, 0);
  const std::vector<int16_t> pcm = Voice(16000, 1, 72);
  module->SetMode(1);
  for (int block = 0; block < 64; ++block) {
    module->Process(pcm.data() + block * kFrameSamples, kFrameSamples, 16000, 1);
  }
  SoundClassifierPayload payload = Payload(*module, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(payload.previous, 1.0f);
  EXPECT_EQ(payload.current, Result(*module));
  EXPECT_NE(payload.current, 1.0f);
  // The 65th block brings no new score, yet `previous` catches up with `current`: the pair moves
  // on with the blocks and not with the scores.
  module->Process(pcm.data() + 64 * kFrameSamples, kFrameSamples, 16000, 1);
  EXPECT_EQ(Payload(*module).previous, payload.current);

  // Mode 0 turns the length to 9; mode 2 after it keeps that length but stops the payload. The
  // blocks that remain take in the scores at 68 and 72, so the result moves while the payload
  // stays.
  module->SetMode(0);
  module->SetMode(2);
  payload = Payload(*module, &length);
  for (int block = 65; block < 72; ++block) {
    module->Process(pcm.data() + block * kFrameSamples, kFrameSamples, 16000, 1);
  }
  const SoundClassifierPayload frozen = Payload(*module, &length);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(frozen.mode, 2);
  EXPECT_EQ(frozen.current, payload.current);
  EXPECT_NE(Result(*module), payload.current);
}

// Short blocks are gathered into 10 ms: the schedule counts hops, whatever the format.
TEST(SoundDetectorPluginTest, ScoresAudioOfAnyRateOnTheSameSchedule) {
  struct Case {
    int rate;
    int channels;
    int ms;
    int first_change;  // in blocks
  };
  // The first score falls due after 640 ms: 64 blocks of 10 ms, 128 of 5 ms or 320 of 2 ms.
  for (const Case& c : {Case{48000, 1, 10, 64}, Case{48000, 2, 5, 128}, Case{44100, 2, 10, 64},
                        Case{16000, 2, 5, 128}, Case{22050, 2, 10, 64}, Case{8000, 2, 10, 64},
                        Case{48000, 2, 2, 320}}) {
    Module module = Create();
    const std::vector<int16_t> pcm = Voice(c.rate, c.channels, 72);
    const int values = c.rate * c.channels * c.ms / 1000;
    const std::vector<float> results = Results(*module, pcm, c.rate, c.channels, values);
    const std::vector<int> changes = Changes(results);
    ASSERT_FALSE(changes.empty()) << c.rate;
    EXPECT_EQ(changes.front(), c.first_change) << c.rate << " Hz, " << c.ms << " ms";
    EXPECT_TRUE(std::isfinite(results.back()));
  }
}

// A new format rebuilds only the resamplers: the frames, the window and the schedule run on.
TEST(SoundDetectorPluginTest, KeepsItsScheduleAcrossAChangeOfFormat) {
  Module module = Create();
  // 40 + 20 + 20 blocks of 10 ms make 80. The first score falls in the last part, so the blocks
  // that lead up to it came in three formats.
  std::vector<float> results = Results(*module, Voice(16000, 1, 40), 16000, 1, 160);
  const std::vector<float> stereo = Results(*module, Voice(48000, 2, 20), 48000, 2, 960);
  const std::vector<float> mono = Results(*module, Voice(44100, 1, 20), 44100, 1, 441);
  results.insert(results.end(), stereo.begin(), stereo.end());
  results.insert(results.end(), mono.begin(), mono.end());
  EXPECT_THAT(Changes(results), ElementsAre(64, 68, 72, 76, 80));
}

TEST(SoundDetectorPluginTest, AllocatesNothingOnceTheFormatIsSet) {
  Module module = Create();
  const std::vector<int16_t> pcm = Voice(48000, 2, 100);
  // The first block sets the format and may allocate, so it stays outside the count. The other 99
  // include the scored ones from the 64th on.
  module->Process(pcm.data(), 960, 48000, 2);
  const int64_t allocations = test::CountAllocations([&] {
    for (int block = 1; block < 100; ++block)
      module->Process(pcm.data() + block * 960, 960, 48000, 2);
  });
  EXPECT_EQ(allocations, 0);
}

TEST(SoundDetectorPluginTest, ModulesAreIndependent) {
  Module first = Create();
  Module second = Create();
  const std::vector<int16_t> pcm = Voice(16000, 1, 72);
  const std::vector<float> alone = Results(*first, pcm, 16000, 1, kFrameSamples);
  Module third = Create();
  std::vector<float> interleaved;
  // Had the two shared a count of blocks, the 64th would be reached after 32 rounds, and the
  // results would part from those of the module run alone.
  for (int block = 0; block < 72; ++block) {
    const int16_t* samples = pcm.data() + block * kFrameSamples;
    second->Process(samples, kFrameSamples, 16000, 1);
    third->Process(samples, kFrameSamples, 16000, 1);
    interleaved.push_back(Result(*second));
  }
  EXPECT_THAT(interleaved, ElementsAreArray(alone));
}

}  // namespace
}  // namespace quorvelex
