// One function a module kind, each in a file of its own, that `analyse` dispatches to.
#pragma once

#include "analyse.h"

namespace host {

using Analyser = void (*)(const Analysis& analysis);

void AnalyseLipsync(const Analysis& analysis);

struct AnalyserEntry {
  quorvelex::ModuleKind kind;
  Analyser analyse;
};

}  // namespace host
