#include "quorvelex/denoise.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;

TEST_F(HostTest, SaysWhatItIs) {
  EXPECT_EQ(Host("--version").out, "quorvelex-host 7.2.1.88430, plug-in 7.2.1.88430\n");
  EXPECT_THAT(Host("--help").out, HasSubstr("denoise"));
  // Away from the plug-in, it still knows its own version.
  std::filesystem::copy_file(QUORVELEX_HOST_PATH, Path("quorvelex-host"));
  const Result alone = Host("--version", Path("quorvelex-host"));
  EXPECT_EQ(alone.exit_code, 0);
  EXPECT_THAT(alone.out,
              testing::StartsWith("quorvelex-host 7.2.1.88430, plug-in version unknown ("));
  EXPECT_THAT(alone.out, HasSubstr("quorvelex.so"));
}

// Every mode keeps a clean voice, and its output lines up with the input: a shift by one sample
// fits worse than none. The trained personalised heads keep this voice at about 20 dB, the
// Presenter, which takes more of it for noise, at about 21, and the default set, which also takes
// out the noise under it, at about 14.
TEST_F(HostTest, DenoisedFilesLineUpWithTheirInputInEveryMode) {
  const std::vector<int16_t> voice = test::SyntheticVoice(4001);
  WriteSound("in.wav", {kSampleRateHz, 1, voice});
  const std::span<const int16_t> inner(voice.data() + 1, voice.size() - 2);
  for (DenoiseMode mode = 0; mode <= kLastDenoiseMode; ++mode) {
    ASSERT_EQ(Host("denoise in.wav out.wav --mode " + std::to_string(mode)).exit_code, 0);
    const std::vector<int16_t> out = host::ReadSpeech(Path("out.wav"));
    ASSERT_EQ(out.size(), voice.size()) << "mode " << mode;
    const double aligned = test::SnrDb(std::span(out.data() + 1, inner.size()), inner);
    EXPECT_GT(aligned, 12) << "mode " << mode;
    EXPECT_GT(aligned, test::SnrDb(std::span(out.data(), inner.size()), inner)) << "mode " << mode;
    EXPECT_GT(aligned, test::SnrDb(std::span(out.data() + 2, inner.size()), inner))
        << "mode " << mode;
  }
}

double PowerDb(const std::vector<int16_t>& samples) {
  const double sum = std::inner_product(samples.begin(), samples.end(), samples.begin(), 0.0);
  return 10 * std::log10(sum / double(samples.size()) + 1e-9);
}

// The recorded sentence that `scripts/run` denoises, and the noise that it adds, 10 dB below it.
TEST_F(HostTest, TheDefaultModeRemovesNoiseAndKeepsARecordedSentence) {
  const std::vector<int16_t> speech = host::ReadSpeech(
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
  const std::vector<double> noise = test::ColouredNoise(speech.size(), 1);
  const double noise_power =
      std::inner_product(noise.begin(), noise.end(), noise.begin(), 0.0) / double(noise.size());
  const double scale = std::pow(10, (PowerDb(speech) - 10) / 20) / std::sqrt(noise_power);
  std::vector<int16_t> noisy(speech.size());
  std::vector<int16_t> noise_alone(speech.size());
  for (size_t i = 0; i < speech.size(); ++i) {
    noise_alone[i] = int16_t(std::lround(scale * noise[i]));
    noisy[i] = int16_t(std::clamp(speech[i] + noise_alone[i], -32768, 32767));
  }
  WriteSound("noisy.wav", {kSampleRateHz, 1, noisy});
  WriteSound("noise.wav", {kSampleRateHz, 1, noise_alone});
  ASSERT_EQ(Host("denoise noisy.wav denoised.wav").exit_code, 0);
  ASSERT_EQ(Host("denoise noise.wav quiet.wav").exit_code, 0);
  // Measured with the trained default set: the noise falls by 15 dB, and the
  // sentence comes through at 10.9 dB, against 10 in the input.
  EXPECT_GT(PowerDb(noise_alone) - PowerDb(host::ReadSpeech(Path("quiet.wav"))), 8);
  EXPECT_GT(test::ScaleInvariantSnrDb(host::ReadSpeech(Path("denoised.wav")), speech), 5);
}

TEST_F(HostTest, TheThreadedModuleWritesTheSameFile) {
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(4001)});
  ASSERT_EQ(Host("denoise in.wav a.wav --cpu-level 7").exit_code, 0);
  ASSERT_EQ(Host("denoise in.wav b.flac --cpu-level 7 --threaded").exit_code, 0);
  EXPECT_EQ(host::ReadSpeech(Path("a.wav")), host::ReadSpeech(Path("b.flac")));
}

// The lossless formats hold the very samples of the WAV file. libsndfile may be built without the
// lossy ones; the host then refuses them before any work.
TEST_F(HostTest, WritesTheFormatThatTheOutputsExtensionNames) {
  struct Case {
    const char* name;
    int container;
    bool lossy = false;
  };
  const Case cases[] = {
      {"out", SF_FORMAT_WAV},           {"OUT.FLAC", SF_FORMAT_FLAC},
      {"out.aiff", SF_FORMAT_AIFF},     {"out.au", SF_FORMAT_AU},
      {"out.caf", SF_FORMAT_CAF},       {"out.w64", SF_FORMAT_W64},
      {"out.ogg", SF_FORMAT_OGG, true}, {"out.mp3", SF_FORMAT_MPEG, true},
  };
  WriteSound("in.wav", {kSampleRateHz, 1, test::SyntheticVoice(4001)});
  ASSERT_EQ(Host("denoise in.wav out.wav").exit_code, 0);
  const std::vector<int16_t> expected = host::ReadSpeech(Path("out.wav"));
  for (const Case& c : cases) {
    const Result result = Host(std::string("denoise in.wav ") + c.name);
    if (c.lossy && result.exit_code == 2) {
      EXPECT_THAT(result.err, HasSubstr("names no sound format that libsndfile writes here"));
      continue;
    }
    ASSERT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << c.name;
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
    if (!c.lossy) {
      EXPECT_EQ(host::ReadSpeech(Path(c.name)), expected) << c.name;
    }
  }
}

TEST_F(HostTest, ABadFileGivesOneLineAndNoOutput) {
  WriteSound("good.wav", {kSampleRateHz, 1, {}});
  WriteSound("fast.wav", {44100, 1, {1, 2}});
  std::ofstream(Path("text.wav")) << "not a sound";
  const std::pair<const char*, const char*> cases[] = {{"missing.wav out.wav", "missing.wav"},
                                                       {"text.wav out.wav", "text.wav"},
                                                       {"fast.wav out.wav", "44100 Hz"},
                                                       {"good.wav no/out.wav", "no/out.wav"}};
  for (const auto& [files, mention] : cases) {
    const Result result = Host(std::string("denoise ") + files);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr(mention));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
  }
}

}  // namespace
}  // namespace quorvelex
