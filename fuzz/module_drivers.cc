/*
 * Plays an erratic host against one module at a time: a driver loops on Budget::Next, lets one
 * input byte choose a call and draws that call's arguments from the same input. Budget bounds the
 * loop, the audio that bursts feed and, for threaded denoise, the calls that may block. The
 * default case of each switch can repeat a frame call, so that state builds up in the module
 * between the stray calls. A driver returns with the module in whatever state the last operation
 * left it, and the caller still has to destroy it.
 */
#include "fuzz/module_drivers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvelex::fuzz {
namespace {

// Frames that one burst operation feeds: enough to pass a classifier's warm-up in one step.
constexpr int kMaxBurstFrames = 160;
// Frames that all bursts of one input feed: 30 s of audio, which the slowest kind, under the
// sanitizers, takes a few seconds to analyse.
constexpr int kMaxFedFrames = 3000;

using Frame = std::array<int16_t, kFrameSamples>;

// Counts operations and waiting calls, so that every input ends soon.
class Budget {
 public:
  // Keeps a reference to the input, so the input must outlive the budget. Modules that are slow
  // per frame pass a smaller limit than the default.
  explicit Budget(HostileInput& input, int max_fed_frames = kMaxFedFrames)
      : input_(input), max_fed_frames_(max_fed_frames) {}

  // The empty test comes first, so a drained input ends the loop without counting an operation.
  // Otherwise the post-increment lets exactly kMaxOperations calls return true.
  bool Next() { return !input_.empty() && operations_++ < kMaxOperations; }
  // Counts on every call, so callers test `threaded` first and leave the count alone for
  // synchronous modules.
  bool MayWait() { return waits_++ < kMaxWaitingCalls; }
  // A run of 1 to kMaxBurstFrames blocks of `frames` 10 ms frames each, within the input's
  // kMaxFedFrames; 0 once they are spent.
  int Burst(int frames = 1) {
    // The division rounds down, so a burst never overdraws: with 15 frames left and 10 per block,
    // one block is granted and 5 frames stay. `frames` must not be zero. On a drained input Byte
    // gives 0, which asks for a single block.
    const int blocks =
        std::min(1 + input_.Byte() % kMaxBurstFrames, (max_fed_frames_ - fed_) / frames);
    fed_ += blocks * frames;
    return blocks;
  }
  // Whether `frames` more fit in the input's share; if so they are counted.
  bool Feed(int frames) {
    // Compares with what is left instead of adding first, so a huge `frames` cannot overflow the
    // sum. A refusal leaves the count as it was.
    if (frames > max_fed_frames_ - fed_) return false;
    // A negative sample count gives zero or negative frames. It passes the test above and must not
    // hand budget back, hence the floor at zero.
    fed_ += std::max(frames, 0);
    return true;
  }

 private:
  HostileInput& input_;
  int operations_ = 0;
  int waits_ = 0;
  // Invariant: fed_ stays between 0 and this limit, because Burst and Feed both check the
  // remainder before they add.
  const int max_fed_frames_;
  int fed_ = 0;
};

// Spends one byte per call and gives null for 32 of its 256 values. A drained input reads as 0,
// which also means null, so the last operation of an input tends to pass null pointers.
template <class T>
T* Maybe(HostileInput& input, T* pointer) {
  return input.Present() ? pointer : nullptr;
}

// The arbitrary level is drawn while the list is built, so its bytes are consumed even when one of
// the named levels is picked.
CpuFeatureLevel Level(HostileInput& input) {
  return input.Pick<CpuFeatureLevel>(
      {CpuFeatureLevel::None, CpuFeatureLevel::Sse2, CpuFeatureLevel::Sse41, CpuFeatureLevel::Avx,
       CpuFeatureLevel::Avx2, CpuFeatureLevel{input.Raw<uint32_t>()}});
}

// A denoise host's frame buffers, which serve for both input and output.
class DenoiseBuffers {
 public:
  // The frames handed out point into this object, so it has to stay alive and in place for as long
  // as the module may use them.
  explicit DenoiseBuffers(HostileInput& input) : input_(input) {}

  // Refills all three streams, even those whose pointer then comes out null, and so overwrites
  // whatever an earlier call wrote there.
  DenoiseFrameIn In() {
    for (Frame& stream : streams_) input_.Audio(stream);
    // The sample count is drawn apart from the buffers' real length. The cast keeps its low 16
    // bits: 65536 arrives as 0 and the largest int32_t as -1. Designated initializers run in
    // order, so the same bytes always rebuild the same frame.
    return DenoiseFrameIn{
        .samples1 = Maybe(input_, streams_[0].data()),
        .samples2 = Maybe(input_, streams_[1].data()),
        .samples3 = Maybe(input_, streams_[2].data()),
        .sample_count = static_cast<int16_t>(input_.Count(kFrameSamples)),
        .frame_value = input_.Float(),
        .frame_flag = input_.Byte(),
        .time_stamp = input_.Raw<uint32_t>(),
    };
  }

  // Points at the same storage as In, which makes processing in place the normal case here. Each
  // pointer is null or not independently of the others.
  DenoiseFrameOut Out() {
    return DenoiseFrameOut{.samples1 = Maybe(input_, streams_[0].data()),
                           .samples2 = Maybe(input_, streams_[1].data()),
                           .samples3 = Maybe(input_, streams_[2].data()),
                           .mask_re = Maybe(input_, mask_re_.data()),
                           .mask_im = Maybe(input_, mask_im_.data())};
  }

  // PullFrame writes as many samples as it is asked for: the streams that it gets hold `count`.
  DenoiseFrameOut PullOut(int32_t count) {
    const auto backed = static_cast<size_t>(std::clamp(count, 0, kMaxBufferElements));
    // Takes its null pattern from Out, then moves the sample pointers that are not null to buffers
    // of the requested size. The masks keep their fixed size, whatever the count.
    DenoiseFrameOut out = Out();
    int16_t** buffers[] = {&out.samples1, &out.samples2, &out.samples3};
    for (int s = 0; s < 3; ++s) {
      // May reallocate, so pointers from an earlier PullOut are dead after this. A negative count
      // was clamped to 0 and leaves the vector empty.
      pulled_[s].assign(backed, 0);
      if (*buffers[s] != nullptr) *buffers[s] = pulled_[s].data();
    }
    // A count beyond what the buffers hold is the host's fault: pass it only with no buffer.
    if (count > kMaxBufferElements) out.samples1 = out.samples2 = out.samples3 = nullptr;
    return out;
  }

 private:
  HostileInput& input_;
  // Shared by In and Out; each stream holds exactly one frame.
  std::array<Frame, 3> streams_{};
  std::array<float, kSpectrumBins> mask_re_{};
  std::array<float, kSpectrumBins> mask_im_{};
  std::array<std::vector<int16_t>, 3> pulled_;
};

// The two lengths are drawn separately, so centroid and embedding can differ from each other as
// well as from kDiarizationEmbeddingSize.
void AddSpeaker(HostileInput& input, ISpeakerDiarizationProcess& module) {
  const std::vector<float> centroid = input.Floats(input.Count(kDiarizationEmbeddingSize));
  const std::vector<float> embedding = input.Floats(input.Count(kDiarizationEmbeddingSize));
  const std::string name = input.Text();
  module.AddSpeaker(centroid, embedding, name, input.Raw<int32_t>(), input.Raw<int32_t>());
}

void SetSpeaker(HostileInput& input, ISpeakerDiarizationProcess& module) {
  const std::vector<float> embedding = input.Floats(input.Count(kDiarizationEmbeddingSize));
  const std::string name = input.Text();
  // Half of the draws stay between 0 and 2, since a raw 32-bit value would hardly ever land on a
  // small number.
  module.SetSpeaker(embedding, name, input.Bool() ? input.Byte() % 3 : input.Raw<uint32_t>());
}

}  // namespace

// `threaded` tells whether a frame call may block. It switches on the waiting limit and cuts
// bursts to a single frame.
void DriveDenoise(Host host, IDenoiseProcessing& module, bool threaded) {
  HostileInput& input = host.input;
  Budget budget(input);
  DenoiseBuffers buffers(input);
  while (budget.Next()) {
    switch (input.Byte() % 14) {
      case 0:
        module.Init(Level(input));
        break;
      case 1:
        module.Stop();
        break;
      case 2: {
        // Tested before any buffer is filled: once the waiting calls are spent, the operation ends
        // without using up more input, though it still counts in Next.
        if (threaded && !budget.MayWait()) break;
        const DenoiseFrameIn in = buffers.In();
        DenoiseFrameOut out = buffers.Out();
        // The structs themselves can be null, on top of the null pointers inside them.
        module.ProcessFrame(input.Present() ? &in : nullptr, input.Present() ? &out : nullptr);
        break;
      }
      case 3:
        module.SetMode(input.Bool() ? input.Byte() % 19 : input.Raw<uint32_t>(), input.Bool());
        break;
      case 4: {
        // No length travels with this pointer, so the vector has the full embedding size and only
        // null is tried as a variation.
        const std::vector<float> embedding = input.Floats(kSpeakerEmbeddingSize);
        module.SetSpeakerEmbedding(input.Present() ? embedding.data() : nullptr);
        break;
      }
      case 5: {
        if (threaded && !budget.MayWait()) break;
        const DenoiseFrameIn in = buffers.In();
        module.PushFrame(input.Present() ? &in : nullptr);
        break;
      }
      case 6: {
        // The same count sizes the buffers and goes to PullFrame; a different value in the call
        // would let the module write past them.
        const int32_t count = input.Count(kFrameSamples);
        DenoiseFrameOut out = buffers.PullOut(count);
        module.PullFrame(input.Present() ? &out : nullptr, count);
        break;
      }
      case 7:
        module.AvailableSamples();
        break;
      case 8: {
        // Left uninitialised because these arrays are only written by the module and never read
        // here.
        std::array<int32_t, 2> pair;
        std::array<int32_t, 4> first, second, third;
        module.GetStatistics(Maybe(input, pair.data()), Maybe(input, first.data()),
                             Maybe(input, second.data()), Maybe(input, third.data()));
        break;
      }
      case 9:
        module.ResetState();
        break;
      case 10:
        module.GetStateIndex();
        break;
      case 11:
        // The sink may still be set when the driver returns. The observers must therefore outlive
        // the module, as they do in RunOne, which destroys the module before they leave scope.
        module.SetFeatureSink(input.Bool() ? &host.observers : nullptr);
        break;
      case 12:
        module.Reserved();
        break;
      default: {
        // A synchronous burst: the path that a real host takes, frame after frame.
        if (threaded && !budget.MayWait()) break;
        // A threaded burst is one frame and takes nothing from the frame budget; its limit is
        // MayWait.
        const int frames = threaded ? 1 : budget.Burst();
        DenoiseFrameIn in = buffers.In();
        DenoiseFrameOut out = buffers.Out();
        for (int i = 0; i < frames; ++i) {
          // The stamp is a uint32_t that starts at any value, so a burst may carry it through
          // zero; unsigned arithmetic makes that a plain wrap.
          in.time_stamp += kFrameSamples * 3;
          // Input and output share storage, so whatever the module writes into a stream is what it
          // reads there on the next pass.
          module.ProcessFrame(&in, &out);
        }
      }
    }
  }
}

void DriveLipsync(Host host, ILipsyncProcessor& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  while (budget.Next()) {
    switch (input.Byte() % 6) {
      case 0:
        module.Init(Level(input), Maybe(input, &host.observers));
        break;
      case 1:
        module.Uninit();
        break;
      case 2: {
        // The size is in bytes, two per sample, so an odd or negative value is possible here and
        // is sorted out before the call.
        const int32_t bytes = input.Count(2 * kFrameSamples);
        std::vector<int16_t> samples = input.Audio(bytes / 2);
        const LipsyncFrame frame{.samples = Maybe(input, samples.data()),
                                 .size = static_cast<uint32_t>(bytes),
                                 .tag = input.Byte()};
        // More bytes than the buffer holds are the host's fault: pass them only with null.
        LipsyncFrame sent = frame;
        // Only the pointer is dropped; the size still goes out as drawn. A count of -1 arrives as
        // 4294967295 with null samples, and 1 << 20 bytes would need 524288 samples against a
        // limit of 131072.
        if (bytes < 0 || bytes / 2 > kMaxBufferElements || bytes % 2) sent.samples = nullptr;
        module.PushFrame(input.Present() ? &sent : nullptr);
        break;
      }
      case 3:
        module.StartProcessing();
        break;
      case 4:
        module.StopProcessing();
        break;
      default: {
        const int frames = budget.Burst();
        std::vector<int16_t> samples = input.Audio(kFrameSamples);
        const LipsyncFrame frame{.samples = samples.data(), .size = 2 * kFrameSamples};
        for (int i = 0; i < frames; ++i) module.PushFrame(&frame);
      }
    }
  }
}

void DriveClassifier(Host host, AudioClassifierBase& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  std::array<float, kClassifierHistoryLength> probabilities;
  std::array<uint32_t, kClassifierHistoryLength> classes;
  // Larger than every result record.
  std::array<uint32_t, 16> result;
  while (budget.Next()) {
    switch (input.Byte() % 12) {
      case 0:
        // The cast selects the BinaryDetectorObserver base before Maybe sees the pointer, because
        // Maybe returns the type that it is given.
        module.Init(Maybe(input, static_cast<BinaryDetectorObserver*>(&host.observers)));
        break;
      case 1:
        module.Release();
        break;
      case 2: {
        // Clamped before the buffer is made, so count and buffer agree here; only the pointers
        // vary.
        const int32_t count = input.BackedCount(kFrameSamples);
        std::vector<int16_t> samples = input.Audio(count);
        const ClassifierFrame frame{.samples = Maybe(input, samples.data()),
                                    .count = static_cast<uint32_t>(count)};
        module.Process(input.Present() ? &frame : nullptr);
        break;
      }
      case 3:
        module.GetResult(Maybe(input, result.data()));
        break;
      case 4:
        module.PopProbabilityHistory(Maybe(input, probabilities.data()));
        break;
      case 5:
        module.PopClassHistory(Maybe(input, classes.data()));
        break;
      case 6:
        module.HasProbabilityHistory();
        module.HasClassHistory();
        break;
      case 7:
        module.Reset();
        break;
      case 8:
        module.Reserved9();
        break;
      case 9: {
        // Unlike the case above, this count may be negative or beyond the largest buffer. Audio
        // then returns fewer or more samples than the count says, and the comparison below turns
        // the pointer into null.
        const int32_t count = input.Count(kFrameSamples);
        std::vector<int16_t> samples = input.Audio(count);
        module.ProcessFrame(count == static_cast<int32_t>(samples.size()) && input.Present()
                                ? samples.data()
                                : nullptr,
                            count);
        break;
      }
      default: {
        const int frames = budget.Burst();
        std::vector<int16_t> samples = input.Audio(kFrameSamples);
        for (int i = 0; i < frames; ++i) module.ProcessFrame(samples.data(), kFrameSamples);
      }
    }
  }
}

void DriveDiarization(Host host, ISpeakerDiarizationProcess& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  while (budget.Next()) {
    switch (input.Byte() % 16) {
      case 0: {
        int32_t error = 0;
        module.Init(input.Raw<uint32_t>(), input.Byte() % 3, input.Byte() % 3, Maybe(input, &error),
                    Maybe(input, &host.observers), input.Bool());
        break;
      }
      case 1:
        module.Stop();
        break;
      case 2: {
        std::vector<int16_t> samples = input.Audio(kDiarizationFrameSamples);
        // As in DenoiseBuffers::In, the count is narrowed and may disagree with the buffer: -1
        // becomes 65535 and 65536 becomes 0.
        const DiarizationFrame frame{
            .samples = Maybe(input, samples.data()),
            .sample_count = static_cast<uint16_t>(input.Count(kDiarizationFrameSamples)),
            .voice_probability = input.Float(),
            .flag = input.Byte()};
        module.Process(input.Present() ? &frame : nullptr);
        break;
      }
      case 3:
        module.DiscardBufferedAudio();
        break;
      case 4:
        module.StartProcessing();
        break;
      case 5:
        module.PauseProcessing();
        break;
      case 6:
        module.Wake();
        break;
      case 7:
        AddSpeaker(input, module);
        break;
      case 8:
        SetSpeaker(input, module);
        break;
      case 9: {
        const std::string name = input.Text();
        // The first argument is either null or the module's own address; no other pointer is
        // tried.
        module.RemoveSpeaker(input.Bool() ? &module : nullptr, name);
        break;
      }
      case 10:
        module.Flush();
        break;
      case 11: {
        // The capacity passed is the real size of the buffer, so one shorter than a record, or
        // zero, is a valid test of the module's bounds check.
        const int32_t capacity = input.BackedCount(kSpeakerRecordSize);
        std::vector<float> buffer(static_cast<size_t>(capacity));
        module.GetSpeakerRecord(input.Raw<uint8_t>(), Maybe(input, buffer.data()),
                                static_cast<uint32_t>(capacity));
        break;
      }
      case 12:
        module.GetResult();
        break;
      case 13:
        module.Reserved();
        break;
      default: {
        const int frames = budget.Burst();
        std::vector<int16_t> samples = input.Audio(kDiarizationFrameSamples);
        // Drawn once, so the whole burst carries the same probability, which may be NaN or
        // infinite.
        const DiarizationFrame frame{.samples = samples.data(),
                                     .sample_count = kDiarizationFrameSamples,
                                     .voice_probability = input.Float(),
                                     .flag = input.Byte()};
        for (int i = 0; i < frames; ++i) module.Process(&frame);
      }
    }
  }
}

void DriveSpectralUnet(Host host, ISpectralUnet& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  constexpr int kSpectrumFloats = 2 * kSpectralUnetBins;
  while (budget.Next()) {
    // There is no case 2: the values 2, 4 and 5 all reach the default, so half of the operations
    // process spectra.
    switch (input.Byte() % 6) {
      case 0: {
        uint32_t mode_out, level_out;
        module.Init(input.Bool() ? input.Byte() % 5 : input.Raw<uint32_t>(),
                    Maybe(input, &mode_out), Maybe(input, &level_out));
        break;
      }
      case 1:
        module.Release();
        break;
      case 3:
        module.Reserved();
        module.IsReady();
        break;
      default: {
        // Single frames bypass the frame budget and are bounded by the operation count alone.
        const int frames = input.Bool() ? 1 : budget.Burst();
        const std::vector<float> spectrum0 = input.Floats(kSpectrumFloats);
        const std::vector<float> spectrum1 = input.Floats(kSpectrumFloats);
        const std::vector<float> spectrum2 = input.Floats(kSpectrumFloats);
        std::vector<float> masked(kSpectrumFloats), aux(kSpectralUnetBins);
        uint32_t done = 0;
        const SpectralUnetIo io{.spectrum0 = Maybe(input, spectrum0.data()),
                                .spectrum1 = Maybe(input, spectrum1.data()),
                                .spectrum2 = Maybe(input, spectrum2.data()),
                                .masked_out = Maybe(input, masked.data()),
                                .aux_out = Maybe(input, aux.data()),
                                .done = Maybe(input, &done)};
        // Fixed before the loop, so a burst is either all real calls or all null ones and uses no
        // input per frame.
        const bool present = input.Present();
        for (int i = 0; i < frames; ++i) module.Process(present ? &io : nullptr);
      }
    }
  }
}

void DriveSpeakerEmbedding(Host host, IOpenMicSpeakerEmb& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  while (budget.Next()) {
    switch (input.Byte() % 6) {
      case 0:
        module.Start(Maybe(input, static_cast<OpenMicSpeakerEmbCallback*>(&host.observers)),
                     input.Bool());
        break;
      case 1:
        module.Stop();
        break;
      case 2: {
        // Expecting 0 makes an empty flush the usual case, often with a pointer that an empty
        // vector returns.
        const int32_t length = input.BackedCount(0);
        std::vector<uint8_t> data(static_cast<size_t>(length));
        module.Flush(Maybe(input, data.data()), length);
        break;
      }
      case 3: {
        const int32_t count = input.BackedCount(static_cast<int32_t>(kFeatureHistorySize));
        std::array<std::vector<float>, 4> histories;
        const bool repeated = input.Bool();
        for (auto& history : histories) {
          // The address test keeps the first history out of the copy: it has to be read from the
          // input before the others can repeat it. All four end up with `count` values, which the
          // single count in the call relies on.
          history = repeated && &history != &histories[0] ? histories[0] : input.Floats(count);
        }
        module.PushFeatures(Maybe(input, histories[0].data()), Maybe(input, histories[1].data()),
                            Maybe(input, histories[2].data()), Maybe(input, histories[3].data()),
                            static_cast<uint32_t>(count));
        break;
      }
      case 4: {
        // ProcessAudio takes no length, so each stream must be a whole frame.
        std::array<Frame, 3> streams{};
        for (Frame& stream : streams) input.Audio(stream);
        module.ProcessAudio(Maybe(input, streams[0].data()), Maybe(input, streams[1].data()),
                            Maybe(input, streams[2].data()));
        break;
      }
      default: {
        const int frames = budget.Burst();
        Frame samples;
        input.Audio(samples);
        for (int i = 0; i < frames; ++i) {
          // One buffer serves as all three streams, so the module sees them aliased.
          module.ProcessAudio(samples.data(), samples.data(), samples.data());
        }
      }
    }
  }
}

void DriveTalkTime(Host host, IPvadTimelineProcess& module) {
  // 6 s of audio: four speaker embeddings and an analysis, each slow under the sanitizers.
  constexpr int kMaxTalkTimeFrames = 600;
  HostileInput& input = host.input;
  Budget budget(input, kMaxTalkTimeFrames);
  // Whole seconds sit in the upper 32 bits and the fraction in the lower. The start leaves
  // 394967296 seconds before the upper half is full. The value lives across operations, so jumps
  // and bursts build on each other.
  NtpTime ntp = NtpTime{3'900'000'000} << 32;
  while (budget.Next()) {
    switch (input.Byte() % 8) {
      case 0:
        module.Init();
        break;
      case 1:
        module.SetEnrollmentEmbedding(input.Floats(input.Count(kPvadEnrollmentSize)));
        break;
      case 2:
        ntp = input.Time64(ntp);
        module.OnNtpTimestamp(ntp);
        break;
      case 3: {
        const int32_t count = input.Count(kFrameSamples * input.Pick<int32_t>({1, 2, 10, 150}));
        // Comes before the audio is made, so a block too long for the budget costs neither input
        // nor time. Less than one whole frame counts as zero.
        if (!budget.Feed(count / kFrameSamples)) break;
        std::vector<int16_t> samples = input.Audio(count);
        const bool backed = count <= kMaxBufferElements;
        module.Process(backed && input.Present() ? samples.data() : nullptr, count, input.Float());
        break;
      }
      case 4: {
        const PvadResultBlock* block = nullptr;
        uint64_t size = 0;
        module.GetResult(input.Present() ? &block : nullptr, input.Present() ? &size : nullptr);
        // Reads through the pointer that the module returned, so a block that is already freed can
        // show up under the sanitizers.
        if (block != nullptr) host.observers.OnLabelInterval(0, 0, block->segment_count, 0);
        break;
      }
      case 5:
        module.AddMeetingTime(input.Double());
        break;
      case 6: {
        PvadEvent event;
        module.PopEvent(Maybe(input, &event));
        break;
      }
      default: {
        // A burst of 100 ms blocks, with the clock moving with them.
        const int blocks = budget.Burst(10);
        std::vector<int16_t> samples = input.Audio(10 * kFrameSamples);
        const float score = input.Float();
        for (int i = 0; i < blocks; ++i) {
          module.Process(samples.data(), static_cast<int32_t>(samples.size()), score);
          // A tenth of a second, rounded down to 429496729 units, so ten blocks fall 6 units short
          // of a full second. The clock moves after the audio, which makes each timestamp the end
          // of its block.
          ntp += (NtpTime{1} << 32) / 10;
          module.OnNtpTimestamp(ntp);
        }
      }
    }
  }
}

void DriveSoundClassifier(Host host, ISoundClassifier& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  // Half of the draws come from a list of common rates plus two tiny ones, the rest are any 32-bit
  // value, negative ones included.
  auto rate = [&] {
    return input.Bool() ? input.Pick<int32_t>({8000, 11025, 16000, 22050, 24000, 32000, 44100,
                                               48000, 96000, 192000, 100, 1})
                        : input.Raw<int32_t>();
  };
  while (budget.Next()) {
    switch (input.Byte() % 5) {
      case 0:
        module.SetMode(input.Bool() ? input.Byte() % 4 : input.Raw<uint32_t>());
        break;
      case 1: {
        const uint8_t* data = nullptr;
        uint8_t length = 0;
        module.GetPayload(input.Present() ? &data : nullptr, input.Present() ? &length : nullptr);
        // Touches the last byte that the module claims, so an overstated length can show up under
        // the sanitizers. If the length pointer was null, length is still 0 and the first byte is
        // read.
        if (data != nullptr) host.observers.OnCoreMLStatus(data[length ? length - 1 : 0], 0);
        break;
      }
      case 2: {
        float result;
        uint32_t mode;
        module.GetResult(Maybe(input, &result), Maybe(input, &mode));
        break;
      }
      default: {
        const int32_t sample_rate = rate();
        const uint32_t channels = input.Bool() ? 1 + input.Byte() % 2 : input.Raw<uint32_t>();
        const int32_t milliseconds = input.Pick<int32_t>({10, 5, 2});
        // Samples over all channels: 48000 Hz, two channels and 10 ms give 960. The product is
        // taken in 64 bits because an arbitrary rate would overflow 32, and any channel count
        // other than 2 is reckoned as one.
        const int64_t expected =
            int64_t{sample_rate} * (channels == 2 ? 2 : 1) * milliseconds / 1000;
        const int32_t samples =
            input.Count(static_cast<int32_t>(std::clamp<int64_t>(expected, 0, kMaxBufferElements)));
        std::vector<int16_t> pcm = input.Audio(samples);
        const bool backed = samples <= kMaxBufferElements;
        // Each block counts as one frame in the budget, even when it lasts only 2 or 5 ms.
        const int blocks = input.Bool() ? 1 : budget.Burst();
        for (int i = 0; i < blocks; ++i) {
          // Presence is drawn per block, so one burst can mix real and null audio.
          module.Process(backed && input.Present() ? pcm.data() : nullptr, samples, sample_rate,
                         channels);
        }
      }
    }
  }
}

void DriveLightZeroPai(Host host, ILightZeroPAI& module) {
  HostileInput& input = host.input;
  Budget budget(input);
  // Valid only during this function; it is cleared again at the end, before the caller destroys
  // the module.
  host.observers.light_zero_pai = &module;
  int64_t now_ms = 0;
  while (budget.Next()) {
    switch (input.Byte() % 10) {
      case 0:
        module.SetEnabled(input.Bool());
        break;
      case 1:
        module.IsEnabled();
        break;
      case 2: {
        const int32_t count = input.BackedCount(kFrameSamples);
        std::array<std::vector<int16_t>, 3> streams;
        for (auto& stream : streams) stream = input.Audio(count);
        module.PushAudio(Maybe(input, streams[0].data()), Maybe(input, streams[1].data()),
                         Maybe(input, streams[2].data()), count, input.Byte());
        break;
      }
      case 3: {
        LightZeroPAIDetectorState state;
        module.GetDetectorState(Maybe(input, &state));
        break;
      }
      case 4:
        module.SetOption(input.Bool());
        break;
      case 5: {
        LightZeroPAIDecisionState state;
        module.GetDecisionState(Maybe(input, &state));
        break;
      }
      case 6: {
        // Becomes the new base, so later reports continue from it. The two times below are drawn
        // around it separately and may lie in either order.
        now_ms = input.Time64(now_ms);
        // Count(1) mostly gives 1 but also 0, 2, 3 and extremes, so fields that look like flags
        // get values outside 0 and 1.
        const LightZeroPAIHostInfo info{.tag = input.Raw<uint64_t>(),
                                        .time_b_ms = input.Time64(now_ms),
                                        .time_a_ms = input.Time64(now_ms),
                                        .state = input.Count(1),
                                        .flag_c = input.Count(1),
                                        .flag_b = input.Count(1),
                                        .flag_a = input.Count(1),
                                        .level = input.Float(),
                                        .block = input.Count(0),
                                        .prob_valid = input.Count(1),
                                        .prob = input.Float()};
        module.SetInfo(Maybe(input, &info));
        break;
      }
      case 7: {
        LightZeroPAIStatus status;
        module.GetInfo(Maybe(input, &status));
        break;
      }
      case 8:
        module.SetObserver(Maybe(input, static_cast<LightZeroPAIObserver*>(&host.observers)));
        break;
      default: {
        const int frames = budget.Burst();
        Frame samples;
        input.Audio(samples);
        // The second and third streams are present or null together, for the whole burst.
        const bool three = input.Bool();
        for (int i = 0; i < frames; ++i) {
          module.PushAudio(samples.data(), three ? samples.data() : nullptr,
                           three ? samples.data() : nullptr, kFrameSamples, 0);
        }
      }
    }
  }
  // Detaches the observer first, then drops its pointer to the module. The loop has no return, so
  // both steps run for every input.
  module.SetObserver(nullptr);
  host.observers.light_zero_pai = nullptr;
}

}  // namespace quorvelex::fuzz
