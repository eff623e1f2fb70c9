/*
 * Turns the embeddings that the first thread hands over into speaker labels and reports them to
 * the observer. Pass takes the waiting jobs and runs RunPeriodic, RunFinal or RunEarly; the first
 * two leave their result in sc_labels_, which Publish renumbers, announces, aligns to
 * published_labels_ and turns into timed segments. Long meetings go window by window, each one
 * added to a history by AddWindow. Both label lists carry over from pass to pass, so the numbering
 * depends on the order of the jobs.
 */
#include "diarization/reclusterer.h"

#include <algorithm>

#include "diarization/agglomerative_clusterer.h"
#include "diarization/online_assigner.h"
#include "diarization/time_anchors.h"

namespace quorvelex {
namespace {

constexpr int32_t kDefault = -1;
constexpr float kDefaultPval = -1.0f;
constexpr int32_t kWindowMinPnum = 20;
// Below this count a periodic job outside window mode clusters nothing, and the final pass uses
// ClusterSmallMeeting in place of clusterer_.
constexpr size_t kSmallMeeting = 150;

// The least number of affinities a row keeps, by the number of embeddings of a periodic pass.
int32_t PeriodicMinPnum(size_t embeddings) {
  // RunPeriodic lets through only multiples of 50 from 150 up, so the default serves 500, 550 and
  // beyond.
  switch (embeddings) {
    case 150:
      return 25;
    case 200:
      return 18;
    case 250:
      return 20;
    case 300:
      return 20;
    case 350:
      return 15;
    case 400:
      return 18;
    case 450:
      return 15;
    default:
      return kDefault;
  }
}

}  // namespace

void Reclusterer::Pass(ReclusterHandover& handover, SharedLabels& shared,
                       SpeakerDiarizationObserver* observer, bool report_label_changes,
                       const StopRequested& stop_requested) {
  // A periodic job that waits is older than the final one, so it is reported first.
  while (std::optional<PeriodicJob> job = handover.TakePeriodic()) {
    if (stop_requested()) return;
    if (!RunPeriodic(*job, stop_requested)) continue;
    // A stop may arrive while the clustering runs and end it early, so its labels are dropped
    // rather than published.
    if (stop_requested()) return;
    Publish(
        {shared, observer, report_label_changes, job->window_mode, true, job->ranges, job->anchor});
  }
  if (std::optional<FinalJob> job = handover.TakeFinal()) {
    if (job->ranges.empty()) return;
    bool windowed = false;
    if (!RunFinal(*job, stop_requested, windowed) || stop_requested()) return;
    Publish({shared, observer, report_label_changes, windowed, false, job->ranges, job->anchor});
  }
  if (std::optional<std::vector<Embedding>> early = handover.TakeEarly()) {
    if (stop_requested()) return;
    RunEarly(*early, handover);
  }
}

void Reclusterer::AddWindow(std::span<const Embedding> embeddings) {
  // Labels and embeddings are added as a pair: the same index in both histories means the same
  // window.
  windows_.label_history.push_back(
      clusterer_.Cluster(embeddings, kWindowMinPnum, kDefault, kDefaultPval));
  windows_.embedding_history.emplace_back(embeddings.begin(), embeddings.end());
  // Keeps the labels from before this window, since the caller next lets the window clustering
  // rewrite sc_labels_. Publish aligns to this copy and takes its length as the place where the
  // new segments start.
  published_labels_ = sc_labels_;
}

bool Reclusterer::RunPeriodic(const PeriodicJob& job, const StopRequested& stop_requested) {
  const size_t count = job.embeddings.size();
  if (job.window_mode) {
    if (count != size_t{kWindowSegments}) return false;
    AddWindow(job.embeddings);
    if (stop_requested()) return false;
    Recluster(&sc_labels_, windows_, windows_.label_history.size() != 1, clusterer_);
    return true;
  }
  // 200 segments are clustered; 175 leave a remainder of 25 and are skipped.
  if (count < kSmallMeeting || count % 50 != 0) return false;
  // Every segment is labelled afresh here, so Publish gets no earlier labels to align to.
  published_labels_.clear();
  sc_labels_ = clusterer_.Cluster(job.embeddings, PeriodicMinPnum(count), kDefault, kDefaultPval);
  return true;
}

bool Reclusterer::RunFinal(const FinalJob& job, const StopRequested& stop_requested,
                           bool& windowed) {
  const uint32_t n = static_cast<uint32_t>(job.ranges.size());
  windowed = n > uint32_t{kWindowSegments};
  if (n < kSmallMeeting) {
    sc_labels_ = ClusterSmallMeeting(job.embeddings, job.uncertain);
  } else if (!windowed) {
    sc_labels_ = clusterer_.Cluster(job.embeddings, kWindowMinPnum, kDefault, kDefaultPval);
  } else {
    AddWindow(job.embeddings);
    if (stop_requested()) return false;
    // The segments beyond the last whole shift: a meeting longer than the window by two shifts and
    // one segment gives 1. `windowed` ensures that n exceeds the window, so the unsigned
    // subtraction cannot wrap.
    const uint32_t new_segments = (n - uint32_t{kWindowSegments}) % uint32_t{kWindowShift};
    ReclusterFinal(&sc_labels_, windows_, new_segments, windows_.label_history.size() != 1,
                   clusterer_);
  }
  return true;
}

void Reclusterer::RunEarly(const std::vector<Embedding>& embeddings, ReclusterHandover& handover) {
  if (embeddings.size() != size_t{kEarlySegments}) return;
  // If the latest result already has 300 labels it is handed back as it is, which saves a second
  // clustering. Pass calls this after the other jobs, so their result is the one looked at.
  handover.PublishEarlyLabels(
      sc_labels_.size() == size_t{kEarlySegments}
          ? sc_labels_
          : clusterer_.Cluster(embeddings, kDefault, kDefault, kDefaultPval));
}

void Reclusterer::Publish(const Publication& p) {
  Labels compact;
  LabelMap compact_map;
  CompactLabelsWithMap(sc_labels_, compact, compact_map);
  sc_labels_ = std::move(compact);

  std::vector<uint8_t> fresh;
  for (const int32_t label : UniqueLabels(sc_labels_)) {
    // Label 0 is announced as 1. Only labels that Announce accepts as new reach the observer
    // below.
    const auto announced = static_cast<uint8_t>(label + 1);
    if (p.shared.Announce(announced)) fresh.push_back(announced);
  }
  if (p.observer != nullptr && !fresh.empty()) {
    // The observer gets a pointer into this local vector, so it must copy the embedding if it
    // needs it after the callback.
    const std::vector<float> zeros(kDiarizationEmbeddingSize, 0.0f);
    for (const uint8_t label : fresh) {
      const DiarizationSpeakerInfo info{label, zeros.data(), {}, false};
      p.observer->OnSpeakerInfo(&info);
    }
  }
  // Stored before the pass is marked done, and still in the compact numbering, as the alignment
  // comes later.
  if (p.periodic) p.shared.SetSampledLabels(sc_labels_);
  p.shared.MarkReclusterDone();

  const std::span<const SegmentRange> ranges =
      p.ranges.first(std::min(p.ranges.size(), sc_labels_.size()));
  // Read before the alignment, which rewrites published_labels_ to the new result.
  const size_t k = published_labels_.size();
  AlignLabelPrefixes(published_labels_, sc_labels_);
  sc_labels_ = published_labels_;

  std::vector<DiarizationSegment> changes;
  if (p.report_label_changes) {
    const Labels online = p.shared.OnlineLabels();
    for (const auto& [fresh_label, old_label] : MapLabels(sc_labels_, online, ranges)) {
      changes.push_back({0, 0, 0, 1, fresh_label + 1, old_label});
    }
  }
  std::vector<LabelSegment> segments;
  // An unwindowed result is reported whole, a windowed one only from segment k on: with 400 labels
  // published and 450 now, the last 50. If k lies beyond the labels or ranges, no segment is
  // added, as subspan needs an offset within the span.
  if (!p.windowed) {
    LabelsToSegments(sc_labels_, ranges, segments);
  } else if (k <= sc_labels_.size() && k <= ranges.size()) {
    LabelsToSegments(std::span(sc_labels_).subspan(k), ranges.subspan(k), segments);
  }

  // Held through the callback, so no other holder of this lock can report in between; the observer
  // must not wait for a thread that needs it.
  std::lock_guard report(p.shared.report_lock);
  std::vector<DiarizationSegment> reported;
  for (const LabelSegment& segment : MergeSegments(segments)) {
    reported.push_back({segment.label,
                        FrameToTime(static_cast<uint32_t>(segment.start_frame), p.anchor),
                        FrameToTime(static_cast<uint32_t>(segment.end_frame), p.anchor), 1, 0, 0});
  }
  if (p.observer != nullptr) p.observer->OnSegments(&reported, &changes);
}

}  // namespace quorvelex
