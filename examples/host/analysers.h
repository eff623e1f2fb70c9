// One function a module kind, each in a file of its own, that `analyse` dispatches to.
#pragma once

#include "analyse.h"

namespace host {

using Analyser = void (*)(const Analysis& analysis);

struct AnalyserEntry {
  quorvelex::ModuleKind kind;
  Analyser analyse;
  bool any_format = false;  // else it takes 16 kHz mono only
  bool paced = false;       // fed at a live host's pace, times --speed
};

// Each in analyse_<module>.cc, in the order of their kinds.
void AnalyseLipsync(const Analysis& analysis);
void AnalyseFourClassClassifier(const Analysis& analysis);
void AnalyseBinaryDetector1(const Analysis& analysis);
void AnalyseBinaryDetector3(const Analysis& analysis);
void AnalyseFourClassTracker(const Analysis& analysis);
void AnalyseBinaryDetector4(const Analysis& analysis);
void AnalyseSoundDetector(const Analysis& analysis);
void AnalyseLightZeroPai(const Analysis& analysis);

}  // namespace host
