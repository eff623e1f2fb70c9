// The second thread's work: re-clustering the segment embeddings that the first thread hands over,
// and reporting the timed segment lists. It keeps the labels it published, so that each result
// stays in the numbering the host has seen.
#pragma once

#include <functional>

#include "diarization/label_utilities.h"
#include "diarization/spectral_clusterer.h"
#include "diarization/thread_handover.h"
#include "diarization/windowed_recluster.h"
#include "quorvelex/diarization.h"

namespace quorvelex {

class Reclusterer {
 public:
  using StopRequested = std::function<bool()>;

  explicit Reclusterer(SpectralClusterer::SeedSource seed_source = SpectralClusterer::DeviceSeed)
      : clusterer_(std::move(seed_source)) {}

  // Runs what the first thread asked for: every periodic job in order, then the final pass, then
  // the early labels. Returns when `stop_requested` turns true, reporting nothing more.
  void Pass(ReclusterHandover& handover, SharedLabels& shared, SpeakerDiarizationObserver* observer,
            bool report_label_changes, const StopRequested& stop_requested);

  // Makes a running clustering end early. Any thread.
  void RequestStop() { clusterer_.RequestStop(); }

 private:
  struct Publication {
    SharedLabels& shared;
    SpeakerDiarizationObserver* observer;
    bool report_label_changes;
    bool windowed;
    bool periodic;
    std::span<const SegmentRange> ranges;
    TimeReference anchor;
  };

  // False when the pass clustered nothing to report.
  bool RunPeriodic(const PeriodicJob& job, const StopRequested& stop_requested);
  bool RunFinal(const FinalJob& job, const StopRequested& stop_requested, bool& windowed);
  void RunEarly(const std::vector<Embedding>& embeddings, ReclusterHandover& handover);
  void Publish(const Publication& publication);
  void AddWindow(std::span<const Embedding> embeddings);

  SpectralClusterer clusterer_;
  Labels sc_labels_;         // the current label of every segment
  Labels published_labels_;  // those of the latest report, which new results align to
  WindowHistory windows_;
};

}  // namespace quorvelex
