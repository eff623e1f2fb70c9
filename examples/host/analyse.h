// `quorvelex-host analyse --kind N IN`: runs a sound file through one analysis module and prints
// what it reports, one JSON object a line, each with the time in the file that it belongs to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin.h"
#include "progress.h"
#include "sound_file.h"

namespace host {

struct AnalyseOptions {
  std::filesystem::path input;
  uint32_t kind = 0;
  quorvelex::CpuFeatureLevel cpu_level = kBestCpuLevel;
  double speed = 1.0;  // times real time, for the kinds that are fed at a live host's pace
};

// Kind 4's worker must finish each frame before the next comes; at this speed a frame comes
// every millisecond, which even its plain build keeps up with.
inline constexpr double kMostAnalysisSpeed = 10.0;

// One line of output, written when it goes out of scope: {"time": 1.23, "name": value, ...}.
class JsonLine {
 public:
  JsonLine(std::ostream& out, double seconds);
  JsonLine(const JsonLine&) = delete;
  JsonLine& operator=(const JsonLine&) = delete;
  ~JsonLine();

  JsonLine& Add(std::string_view name, double value);
  JsonLine& Add(std::string_view name, int64_t value);
  JsonLine& Add(std::string_view name, int value) { return Add(name, int64_t{value}); }
  JsonLine& Add(std::string_view name, bool value);
  JsonLine& Add(std::string_view name, std::string_view value);
  // Without this, a string literal would be taken as a bool.
  JsonLine& Add(std::string_view name, const char* value) {
    return Add(name, std::string_view(value));
  }

 private:
  JsonLine& Key(std::string_view name);

  std::ostream& out_;
  std::ostringstream line_;
};

// What each analyser is given: the file, the loaded plug-in, where its lines go, and the progress
// line, which counts samples of one channel.
struct Analysis {
  const Plugin& plugin;
  const Sound& sound;
  const AnalyseOptions& options;
  std::ostream& out;
  Progress& progress;
};

// Runs the file through the module of `options.kind`. Throws std::runtime_error with one line for
// the user for a kind that has no analyser, or a file that it cannot take.
void Analyse(const AnalyseOptions& options);

// The kinds that `analyse` takes, and those of them that --speed paces.
std::vector<uint32_t> AnalysedKinds();
std::string PacedKinds();

}  // namespace host
