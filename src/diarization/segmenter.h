// Cuts the stream of 10 ms frames into speech segments by the host's voice probability, with a
// pre-roll of the frames before each segment.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "quorvelex/diarization.h"

namespace quorvelex {

inline constexpr int kMaxAnalysisFrames = 300;  // 3 s
inline constexpr int kMaxAnalysisSamples = kMaxAnalysisFrames * kDiarizationFrameSamples;

using FrameSamples = std::array<float, kDiarizationFrameSamples>;

struct BufferedFrame {
  FrameSamples samples;
  uint32_t number;
  bool flag;
};

class Segmenter {
 public:
  enum class Report { kNone, kSpeechStart, kTooShort };

  Segmenter() { buffer_.reserve(kBufferCapacity); }

  // One frame read from the queue. Returns what the host is to be told first.
  Report Feed(const BufferedFrame& frame, bool speech);
  // Frames to analyse now, from the front of the buffer; 0 for none.
  int AnalysisFrames() const;
  // The same at a flush: what is buffered, when a segment is open and holds 5 frames.
  int FlushFrames();
  // The first and last frame numbers of the speech that an analysis of the first `frames`
  // stands for. The window starts with the pre-roll, which is not speech, and a closing segment's
  // window stops short of its last frames, which are: a closed segment's span runs to its last
  // speech frame, even where the window, at most 3 s, ends before it.
  std::pair<uint32_t, uint32_t> SpokenFrames(int frames) const;
  // After an analysis: drops the first `frames`, the hop of long speech.
  void DropAnalysed(int frames);
  // Ends a frame step: a closed segment is emptied. With `frame`, keeps it in the pre-roll.
  void FinishStep(const BufferedFrame* frame);
  // Forgets every frame.
  void Discard();

  const std::vector<BufferedFrame>& buffer() const { return buffer_; }
  bool speech_start_pending() const { return speech_start_pending_; }
  void RequestSpeechStart() { speech_start_pending_ = true; }

 private:
  static constexpr int kTrailingSilence = 20;
  static constexpr int kPrerollFrames = 30;
  static constexpr int kShortestAnalysis = 60;
  static constexpr int kShortestFlush = 5;
  static constexpr int kAnalysisHop = 75;
  static constexpr size_t kBufferCapacity =
      kPrerollFrames + 1 + kMaxAnalysisFrames + kTrailingSilence + 1;

  std::vector<BufferedFrame> buffer_;
  std::deque<BufferedFrame> preroll_;
  int preroll_in_buffer_ = 0;  // at the buffer's front, until the hop drops them
  int silence_frames_ = 0;
  bool closed_ = false;
  bool speech_start_pending_ = true;
};

}  // namespace quorvelex
