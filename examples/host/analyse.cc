/*
 * Runs the analyser that belongs to a module kind on a sound file and lets it write to standard
 * output. Analyse looks the kind up in kAnalysers, reads and checks the sound, loads the plug-in
 * and hands all of it over. JsonLine builds one JSON object per line: the constructor opens it
 * with the time, each Add appends a member and the destructor closes and writes it.
 */
#include "analyse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "analysers.h"

namespace host {
namespace {

// Each module kind's analyser, in the order of their kinds.
constexpr std::array kAnalysers = {
    AnalyserEntry{quorvelex::ModuleKind::Lipsync, AnalyseLipsync, false, true},
    AnalyserEntry{quorvelex::ModuleKind::FourClassClassifier, AnalyseFourClassClassifier},
    AnalyserEntry{quorvelex::ModuleKind::BinaryDetector1, AnalyseBinaryDetector1},
    AnalyserEntry{quorvelex::ModuleKind::BinaryDetector3, AnalyseBinaryDetector3},
    AnalyserEntry{quorvelex::ModuleKind::FourClassTracker, AnalyseFourClassTracker},
    AnalyserEntry{quorvelex::ModuleKind::BinaryDetector4, AnalyseBinaryDetector4},
    AnalyserEntry{quorvelex::ModuleKind::SoundClassifier, AnalyseSoundDetector, true},
    AnalyserEntry{quorvelex::ModuleKind::LightZeroPAI, AnalyseLightZeroPai},
};

// JSON has no NaN or infinity.
void WriteNumber(std::ostream& out, double value) {
  if (std::isfinite(value)) {
    // Nine significant digits restore any float exactly, and keep milliseconds exact in times up
    // to 999999.999 s.
    out << std::setprecision(std::numeric_limits<float>::max_digits10) << value;
  } else {
    out << "null";
  }
}

void WriteString(std::ostream& out, std::string_view text) {
  out << '"';
  for (const char letter : text) {
    if (letter == '"' || letter == '\\') {
      out << '\\' << letter;
    } else if (static_cast<unsigned char>(letter) < 0x20) {
      out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << int{letter} << std::dec;
    } else {
      out << letter;
    }
  }
  out << '"';
}

}  // namespace

JsonLine::JsonLine(std::ostream& out, double seconds) : out_(out) {
  line_ << "{\"time\": ";
  // Milliseconds are as fine as any module reports.
  WriteNumber(line_, std::round(seconds * 1000) / 1000);
}

// Nothing reaches the output before this point, so a line appears whole, when its object goes out
// of scope.
JsonLine::~JsonLine() { out_ << line_.str() << "}\n"; }

JsonLine& JsonLine::Key(std::string_view name) {
  // The time is already in the object, so a comma is right before every further key. One value has
  // to follow each call.
  line_ << ", ";
  WriteString(line_, name);
  line_ << ": ";
  return *this;
}

JsonLine& JsonLine::Add(std::string_view name, double value) {
  WriteNumber(Key(name).line_, value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view name, int64_t value) {
  Key(name).line_ << value;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view name, bool value) {
  Key(name).line_ << (value ? "true" : "false");
  return *this;
}

// Among these overloads a bare string literal would select bool, because pointer to bool is a
// standard conversion; pass a string_view.
JsonLine& JsonLine::Add(std::string_view name, std::string_view value) {
  WriteString(Key(name).line_, value);
  return *this;
}

std::vector<uint32_t> AnalysedKinds() {
  std::vector<uint32_t> kinds;
  kinds.reserve(kAnalysers.size());
  for (const AnalyserEntry& entry : kAnalysers) kinds.push_back(static_cast<uint32_t>(entry.kind));
  return kinds;
}

std::string PacedKinds() {
  std::string list;
  for (const AnalyserEntry& entry : kAnalysers) {
    if (entry.paced) {
      // Kinds 3 and 7 would give "3, 7"; with no paced kind the list is empty.
      list += (list.empty() ? "" : ", ") + std::to_string(static_cast<uint32_t>(entry.kind));
    }
  }
  return list;
}

void Analyse(const AnalyseOptions& options) {
  const std::span<const AnalyserEntry> analysers = kAnalysers;
  const auto entry = std::find_if(analysers.begin(), analysers.end(), [&](const AnalyserEntry& e) {
    return static_cast<uint32_t>(e.kind) == options.kind;
  });
  // Checked first, so an unknown kind fails before the input is read or the plug-in loaded.
  if (entry == analysers.end()) {
    throw std::runtime_error("kind " + std::to_string(options.kind) + " has no analyser");
  }
  const Sound sound = ReadSound(options.input);
  if (!entry->any_format) RequireSpeech(sound, options.input);
  const Plugin plugin;
  // Counts sample frames, not values: 96000 values in two channels make 48000.
  Progress progress(sound.samples.size() / sound.channels);
  entry->analyse({plugin, sound, options, std::cout, progress});
}

}  // namespace host
