/*
 * Runs a recording through the talk-time module and prints what it reports as JSON lines. The
 * module is started, then given the clock and the enrolment before the first frame. After each
 * frame the event queue is emptied, and the clock is moved on at each full second of audio. The
 * result block is read once, after the last frame, for the segments and the total.
 */
#include "talk_time.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

#include "analyse.h"
#include "embedding_file.h"
#include "plugin.h"
#include "progress.h"
#include "quorvelex/talk_time.h"
#include "sound_file.h"

namespace host {
namespace {

using quorvelex::IPvadTimelineProcess;
using quorvelex::kFrameSamples;
using quorvelex::kSampleRateHz;
using quorvelex::NtpTime;
using quorvelex::PvadEvent;
using quorvelex::PvadEventType;

constexpr int kFramesPerSecond = kSampleRateHz / kFrameSamples;

// The host's clock: the file starts now.
NtpTime NtpNow() {
  // The seconds from 1900, where NTP time begins, to 1970, where Unix time does.
  constexpr int64_t kNtpToUnixSeconds = 2'208'988'800;
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_unix).count();
  // The whole seconds fill the upper 32 bits; the fraction below them is left at zero.
  return static_cast<NtpTime>(seconds + kNtpToUnixSeconds) << 32;
}

double SecondsSince(NtpTime start, NtpTime ntp) {
  // Subtracting as integers first keeps low bits that a double cannot hold of a full 64-bit time.
  // A difference of 6442450944 is 1.5 seconds.
  return static_cast<double>(ntp - start) / 4294967296.0;
}

std::string_view NameOf(PvadEventType type) {
  switch (type) {
    case PvadEventType::EnrollmentSet:
      return "enrollment_set";
    case PvadEventType::TalkTimeProgress:
      return "talk_time_progress";
    case PvadEventType::NoTalkCheckpoint:
      return "no_talk_checkpoint";
    case PvadEventType::MutePadding:
      return "mute_padding";
  }
  return "unknown";
}

// A line for each event: the module queues one for each milestone or checkpoint passed, so that
// lines may repeat.
void PrintEvent(const PvadEvent& event, double seconds) {
  JsonLine line(std::cout, seconds);
  line.Add("event", NameOf(event.type)).Add("meeting_seconds", event.meeting_seconds);
  switch (event.type) {
    case PvadEventType::TalkTimeProgress:
      line.Add("talk_seconds", event.talk_seconds).Add("talk_percent", event.talk_percent);
      break;
    case PvadEventType::NoTalkCheckpoint:
      line.Add("max_picknet_smoothed", event.max_picknet_smoothed)
          .Add("max_campp_score_x100", event.max_campp_score_x100);
      break;
    case PvadEventType::MutePadding:
      line.Add("mute_seconds", event.mute_seconds);
      break;
    case PvadEventType::EnrollmentSet:
      break;
  }
}

}  // namespace

void TalkTime(const TalkTimeOptions& options) {
  const std::vector<float> enrolment =
      ReadEmbedding(options.embedding, quorvelex::kPvadEnrollmentSize);
  const std::vector<int16_t> input = ReadSpeech(options.input);

  // Declared before the module, so it is destroyed after it: the module's deleter still calls into
  // the loaded library.
  const Plugin plugin;
  const auto module = plugin.Create<IPvadTimelineProcess>(quorvelex::ModuleKind::PvadTimeline);
  if (!module->Init()) throw std::runtime_error("the speaker network did not start");
  // Kept as the origin for the whole run: later timestamps add to it, and segment times are
  // printed relative to it.
  const NtpTime start = NtpNow();
  module->OnNtpTimestamp(start);
  module->SetEnrollmentEmbedding(enrolment);

  // The events come as each frame is taken in; those after the last frame, which silence fills
  // out, belong to the file's end. The segments change with every analysis, so they are printed
  // once the file has ended, as the lines of that time.
  const double file_seconds = static_cast<double>(input.size()) / kSampleRateHz;
  const size_t frames = FrameCount(input.size());
  Progress progress(frames);
  for (size_t i = 0; i < frames; ++i) {
    const Frame frame = FrameAt(input, i);
    module->Process(frame.data(), kFrameSamples, options.picknet);
    // The clock follows the audio and not the time that processing takes. At 100 frames a second,
    // i = 99 completes the first second and sends start plus 1 second.
    if ((i + 1) % kFramesPerSecond == 0) {
      module->OnNtpTimestamp(start + (static_cast<NtpTime>((i + 1) / kFramesPerSecond) << 32));
    }
    // The padded last frame may end after the file does: 16100 samples fill 101 frames, or 1.01
    // seconds, but the time printed is capped at 1.00625.
    const double seconds = std::min(static_cast<double>(i + 1) / kFramesPerSecond, file_seconds);
    // One frame may queue several events, so this pops until the module returns something other
    // than 0.
    for (PvadEvent event; module->PopEvent(&event) == 0;) {
      PrintEvent(event, seconds);
      std::cout.flush();  // as it comes, also through a pipe
    }
    progress.Update(i);
  }

  const quorvelex::PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  const bool found = module->GetResult(&block, &size) != quorvelex::PvadResultStatus::NoResult;
  double talk_seconds = 0;
  // Without a result the count is 0, so the loop does not touch block, and the total line still
  // appears with zeros.
  const int segments = found ? block->segment_count : 0;
  for (int k = 0; k < segments; ++k) {
    const quorvelex::PvadSegment& segment = block->segments[k];
    const double begin = SecondsSince(start, segment.start_ntp);
    const double end = SecondsSince(start, segment.end_ntp);
    talk_seconds += end - begin;
    JsonLine(std::cout, file_seconds)
        .Add("event", "segment")
        .Add("segment_start", begin)
        .Add("segment_end", end)
        .Add("confidence", double{segment.confidence});
  }
  JsonLine(std::cout, file_seconds)
      .Add("event", "total")
      .Add("talk_seconds", talk_seconds)
      .Add("segments", segments);
}

}  // namespace host
