/*
 * Tracks whether a segment analysis is running: AnalysisBegins opens it, and it closes either with
 * its label in Labelled or, past the limit, in Holds, which counts it as overdue.
 */
#include "analysis_pacer.h"

#include <algorithm>

namespace host {

using quorvelex::DiarizationLabel;

void AnalysisPacer::AnalysisBegins(Clock::time_point now) {
  analysing_ = true;
  began_ = now;
}

bool AnalysisPacer::Labelled(const quorvelex::DiarizationLabelRecord& record) {
  // SpeechStart and TooShort are decided per frame, without an analysis.
  if (record.label == DiarizationLabel::SpeechStart || record.label == DiarizationLabel::TooShort)
    return false;
  analysing_ = false;
  ++analysed_;
  // The maximum keeps this from going back if a label for an earlier segment comes later.
  last_end_frame_ = std::max(last_end_frame_, record.end_frame);
  return true;
}

bool AnalysisPacer::Holds(Clock::time_point now) {
  if (analysing_ && now >= deadline()) {
    analysing_ = false;
    ++overdue_;
  }
  return analysing_;
}

}  // namespace host
