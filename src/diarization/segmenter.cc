/*
 * Gathers speech frames, with some preroll before them, into segments and tells when and how much
 * of one to analyse. Feed takes a frame, AnalysisFrames or FlushFrames gives the length,
 * SpokenFrames the frame numbers, and DropAnalysed removes what is done. FinishStep comes last,
 * since it clears a closed segment.
 */
#include "diarization/segmenter.h"

#include <algorithm>

namespace quorvelex {

Segmenter::Report Segmenter::Feed(const BufferedFrame& frame, bool speech) {
  Report report = Report::kNone;
  if (speech) {
    if (speech_start_pending_) {
      report = Report::kSpeechStart;
      speech_start_pending_ = false;
    }
    // The buffer is empty or holds only non-speech, so the preroll replaces it. This frame must
    // not be in preroll_ yet, or it would appear twice; FinishStep adds it afterwards.
    if (static_cast<size_t>(silence_frames_) == buffer_.size()) {
      buffer_.assign(preroll_.begin(), preroll_.end());
      preroll_in_buffer_ = static_cast<int>(preroll_.size());
    }
    buffer_.push_back(frame);
    silence_frames_ = 0;
  } else if (silence_frames_ < kTrailingSilence) {
    buffer_.push_back(frame);
    ++silence_frames_;
  } else {
    // This frame exceeds the allowed pause: it is not stored, and the trailing non-speech is cut
    // off.
    buffer_.resize(buffer_.size() - std::min<size_t>(buffer_.size(), kTrailingSilence));
    silence_frames_ = 0;
    closed_ = true;
    speech_start_pending_ = true;
    // The same bound as in AnalysisFrames, so a closed segment is reported as too short exactly
    // when that would refuse it.
    if (buffer_.size() <= static_cast<size_t>(kPrerollFrames + kShortestAnalysis - 1))
      report = Report::kTooShort;
  }
  return report;
}

int Segmenter::AnalysisFrames() const {
  const int extra = static_cast<int>(buffer_.size()) - kPrerollFrames;
  if (buffer_.empty() || silence_frames_ > 0) return 0;
  if (extra >= kMaxAnalysisFrames || (closed_ && extra >= kShortestAnalysis)) {
    return std::min(extra, kMaxAnalysisFrames);
  }
  return 0;
}

int Segmenter::FlushFrames() {
  closed_ = true;
  // A buffer of nothing but non-speech has no segment to flush.
  const bool open = static_cast<size_t>(silence_frames_) != buffer_.size();
  const int frames = std::min<int>(static_cast<int>(buffer_.size()), kMaxAnalysisFrames);
  return open && frames >= kShortestFlush ? frames : 0;
}

std::pair<uint32_t, uint32_t> Segmenter::SpokenFrames(int frames) const {
  // `frames` must be at least 1, or the index becomes -1. With 30 preroll frames buffered, an open
  // segment of 100 gives indices 30 and 99; if a flush closed it after 12 non-speech frames, the
  // last is 87.
  const int first = std::min(preroll_in_buffer_, frames - 1);
  // A closed segment ends in its last speech frame: the close trims the trailing non-speech, and
  // a flush leaves what it found.
  const int last = closed_ ? std::max(first, static_cast<int>(buffer_.size()) - 1 - silence_frames_)
                           : frames - 1;
  return {buffer_[first].number, buffer_[last].number};
}

void Segmenter::DropAnalysed(int frames) {
  const int dropped = std::min(frames, kAnalysisHop);
  buffer_.erase(buffer_.begin(), buffer_.begin() + dropped);
  preroll_in_buffer_ = std::max(0, preroll_in_buffer_ - dropped);
}

void Segmenter::FinishStep(const BufferedFrame* frame) {
  if (closed_) {
    buffer_.clear();
    preroll_in_buffer_ = 0;
    closed_ = false;
  }
  if (frame == nullptr) return;
  // Trimmed before the push, so preroll_ holds up to kPrerollFrames + 1 frames.
  if (preroll_.size() > size_t{kPrerollFrames}) preroll_.pop_front();
  preroll_.push_back(*frame);
}

void Segmenter::Discard() {
  buffer_.clear();
  preroll_.clear();
  preroll_in_buffer_ = 0;
  closed_ = false;
  silence_frames_ = 0;
}

}  // namespace quorvelex
