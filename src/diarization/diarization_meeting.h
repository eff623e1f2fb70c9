// Everything that one meeting builds up, made anew by every Init.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "diarization/cluster_store.h"
#include "diarization/online_assigner.h"
#include "diarization/reclusterer.h"
#include "diarization/segment_analyser.h"
#include "diarization/segmenter.h"
#include "diarization/speaker_reporter.h"
#include "diarization/thread_handover.h"
#include "diarization/time_anchors.h"

namespace quorvelex {

struct DiarizationMeeting {
  DiarizationMeeting(std::unique_ptr<SegmentAnalyser> segment_analyser, bool use_coreml,
                     SpeakerIdentificationParams identification,
                     SpectralClusterer::SeedSource seed_source)
      : analyser(std::move(segment_analyser)),
        assigner(use_coreml),
        reporter(identification),
        reclusterer(std::move(seed_source)) {}

  std::unique_ptr<SegmentAnalyser> analyser;
  Segmenter segmenter;
  TimeAnchors anchors;
  SpeakerClusterStore store;
  OnlineAssigner assigner;
  SpeakerReporter reporter;
  ReclusterHandover handover;
  SharedLabels shared;
  Reclusterer reclusterer;  // the re-clustering thread's alone

  uint32_t frame_counter = 0;        // frames read since Init
  std::vector<SegmentRange> ranges;  // every analysed segment
  std::deque<Embedding> recent;      // the last 500 embeddings, for the final pass
  std::deque<bool> recent_uncertain;
  std::vector<float> pcm = std::vector<float>(kMaxAnalysisSamples);
  SegmentFeatures features{};
  bool tail_flushed = false;  // the flush's step ran: every frame before it is analysed
  bool final_handed_over = false;
};

}  // namespace quorvelex
