#include "diarize.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "diarization_feed.h"
#include "diarization_listener.h"
#include "embedding_file.h"
#include "output_file.h"
#include "plugin.h"
#include "sound_file.h"
#include "voice_detector.h"
#include "warning.h"

namespace host {
namespace {

using quorvelex::ISpeakerDiarizationProcess;

constexpr DiarizationListener::Limits kLimits = DiarizationListener::kDefaultLimits;

std::string Seconds(DiarizationListener::Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

std::string SpeakerName(int32_t label) { return "spk" + std::to_string(label); }

// RTTM fields are separated by spaces.
std::string FileId(const std::filesystem::path& input) {
  std::string id = input.stem().string();
  std::replace_if(
      id.begin(), id.end(), [](unsigned char c) { return std::isspace(c); }, '_');
  return id;
}

std::vector<float> VoiceProbabilities(const std::vector<int16_t>& samples) {
  VoiceDetector detector;
  std::vector<float> probabilities(FrameCount(samples.size()));
  for (size_t i = 0; i < probabilities.size(); ++i) {
    probabilities[i] = detector.Probability(FrameAt(samples, i));
  }
  return probabilities;
}

// Frame n is the file's 10 ms from (n - 1) / 100 s on.
void PrintRttm(std::ostream& out, const std::string& file_id,
               const std::vector<TimedSegment>& segments) {
  out << std::fixed << std::setprecision(3);
  for (const TimedSegment& segment : segments) {
    const uint32_t first = std::max(segment.start_frame, 1u) - 1;
    const uint32_t end = segment.end_frame - 1;
    out << "SPEAKER " << file_id << " 1 " << first / 100.0 << ' ' << (end - first) / 100.0
        << " <NA> <NA> " << SpeakerName(segment.label) << " <NA> <NA>\n";
  }
}

// The folder is made only when there is an embedding to put in it.
void SaveEmbeddings(const std::filesystem::path& folder, const DiarizationListener& listener,
                    const std::vector<TimedSegment>& segments) {
  std::set<int32_t> labels;
  for (const TimedSegment& segment : segments) labels.insert(segment.label);
  int written = 0;
  for (const int32_t label : labels) {
    const std::optional<std::vector<float>> embedding = listener.EmbeddingOf(label);
    if (embedding) {
      std::filesystem::create_directories(folder);
      WriteEmbedding(folder / (SpeakerName(label) + ".txt"), *embedding);
      ++written;
    } else {
      Warn(SpeakerName(label) +
           " continues no speaker of the online labels, so it has no embedding");
    }
  }
  if (written == 0) {
    Warn(
        "no speaker had enough speech for an embedding (about 15 s each), so none was written "
        "to " +
        folder.string());
  }
}

}  // namespace

void Diarize(const DiarizeOptions& options) {
  if (!options.embeddings.empty()) CheckOutputFolder(options.embeddings);
  const std::vector<int16_t> input = ReadSpeech(options.input);
  const std::vector<float> voice = VoiceProbabilities(input);

  DiarizationListener listener(kLimits);  // outlives the module's workers
  const Plugin plugin;
  const auto module =
      plugin.Create<ISpeakerDiarizationProcess>(quorvelex::ModuleKind::SpeakerDiarization);
  int32_t error = 0;
  // Label changes map the final labels to the online speakers whose embeddings the module sent.
  const uint32_t label_changes = options.embeddings.empty() ? 0 : 1;
  if (!module->Init(static_cast<uint32_t>(kBestCpuLevel), 0, label_changes, &error, &listener,
                    false) ||
      !module->StartProcessing()) {
    throw std::runtime_error("the diarization module did not start (error " +
                             std::to_string(error) + ")");
  }
  const int overdue = FeedMeeting(*module, listener, input, voice, options.speed);
  if (overdue > 0) {
    Warn(std::to_string(overdue) + " analysis(es) took over " + Seconds(kLimits.analysis) +
         ", so frames may have been lost");
  }
  if (listener.WaitForEnd() == DiarizationListener::End::kTimedOut) {
    throw std::runtime_error("the final segments did not come within " +
                             Seconds(kLimits.final_report) + " of the end");
  }
  module->Stop();
  const std::vector<TimedSegment> segments = listener.segments();
  PrintRttm(std::cout, FileId(options.input), segments);
  if (!options.embeddings.empty()) SaveEmbeddings(options.embeddings, listener, segments);
}

}  // namespace host
