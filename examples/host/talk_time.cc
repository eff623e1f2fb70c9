#include "talk_time.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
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
  constexpr int64_t kNtpToUnixSeconds = 2'208'988'800;
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_unix).count();
  return static_cast<NtpTime>(seconds + kNtpToUnixSeconds) << 32;
}

double SecondsSince(NtpTime start, NtpTime ntp) {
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

// The output, kept until the end so that the segments, found last, go in time order.
class Lines {
 public:
  template <class Fill>
  void Add(double seconds, const Fill& fill) {
    std::ostringstream text;
    fill(JsonLine(text, seconds));
    lines_.push_back({seconds, std::move(text).str()});
  }

  void Print(std::ostream& out) {
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const Line& a, const Line& b) { return a.seconds < b.seconds; });
    for (const Line& line : lines_) out << line.text;
  }

 private:
  struct Line {
    double seconds;
    std::string text;
  };
  std::vector<Line> lines_;
};

// The module may queue one event twice over; it is shown once.
class Events {
 public:
  void Take(IPvadTimelineProcess& module, double seconds, Lines& lines) {
    for (PvadEvent event; module.PopEvent(&event) == 0;) {
      const auto [previous, first] = last_.try_emplace(event.type, event);
      if (!first && std::memcmp(&previous->second, &event, sizeof event) == 0) continue;
      previous->second = event;
      lines.Add(seconds, [&](JsonLine&& line) { Describe(event, line); });
    }
  }

 private:
  static void Describe(const PvadEvent& event, JsonLine& line) {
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

  std::map<PvadEventType, PvadEvent> last_;
};

}  // namespace

void TalkTime(const TalkTimeOptions& options) {
  const std::vector<float> enrolment =
      ReadEmbedding(options.embedding, quorvelex::kPvadEnrollmentSize);
  const std::vector<int16_t> input = ReadSpeech(options.input);

  const Plugin plugin;
  const auto module = plugin.Create<IPvadTimelineProcess>(quorvelex::ModuleKind::PvadTimeline);
  if (!module->Init()) throw std::runtime_error("the speaker network did not start");
  const NtpTime start = NtpNow();
  module->OnNtpTimestamp(start);
  module->SetEnrollmentEmbedding(enrolment);

  const size_t frames = FrameCount(input.size());
  Lines lines;
  Events events;
  Progress progress(frames);
  for (size_t i = 0; i < frames; ++i) {
    const Frame frame = FrameAt(input, i);
    module->Process(frame.data(), kFrameSamples, options.picknet);
    if ((i + 1) % kFramesPerSecond == 0) {
      module->OnNtpTimestamp(start + (static_cast<NtpTime>((i + 1) / kFramesPerSecond) << 32));
    }
    events.Take(*module, static_cast<double>(i + 1) / kFramesPerSecond, lines);
    progress.Update(i);
  }

  const quorvelex::PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  const bool found = module->GetResult(&block, &size) != quorvelex::PvadResultStatus::NoResult;
  double talk_seconds = 0;
  const int segments = found ? block->segment_count : 0;
  for (int k = 0; k < segments; ++k) {
    const quorvelex::PvadSegment& segment = block->segments[k];
    const double begin = SecondsSince(start, segment.start_ntp);
    const double end = SecondsSince(start, segment.end_ntp);
    talk_seconds += end - begin;
    lines.Add(begin, [&](JsonLine&& line) {
      line.Add("event", "segment")
          .Add("segment_end", end)
          .Add("confidence", double{segment.confidence});
    });
  }
  lines.Print(std::cout);
  const double file_seconds = static_cast<double>(input.size()) / kSampleRateHz;
  JsonLine(std::cout, file_seconds)
      .Add("event", "total")
      .Add("talk_seconds", talk_seconds)
      .Add("segments", segments);
}

}  // namespace host
