// quorvelex-host runs sound files through the plug-in, using only its public headers.
// This file reads the command line; each subcommand's work is in a file of its own.
//
// Exit codes: 0 on success, 1 when a file or the plug-in fails, 2 for a command line that is
// refused. Every failure is one line on standard error.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "analyse.h"
#include "denoise.h"
#include "diarize.h"
#include "enrol.h"
#include "output_format.h"
#include "plugin.h"
#include "talk_time.h"
#include "unet.h"

namespace host {
namespace {

constexpr int kFailed = 1;
constexpr int kRefused = 2;

const char* const kProgram = "quorvelex-host";

// What a number option takes. Every number option of every command goes through AddNumber.
struct NumberRule {
  double least;
  double most;
  bool whole;
  std::vector<double> only = {};  // when not empty, the only values taken
};

std::string Format(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string Describe(const NumberRule& rule) {
  if (rule.only.empty()) return Format(rule.least) + " to " + Format(rule.most);
  std::string list;
  for (const double value : rule.only) list += (list.empty() ? "" : ", ") + Format(value);
  return list;
}

// Empty when `text` is a number that `rule` takes, else why not.
std::string Refusal(const NumberRule& rule, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) return "'" + text + "' is not a number";
  if (!std::isfinite(value)) return text + " is not a finite number";
  const bool listed =
      rule.only.empty() || std::find(rule.only.begin(), rule.only.end(), value) != rule.only.end();
  if ((rule.whole && value != std::floor(value)) || value < rule.least || value > rule.most ||
      !listed) {
    return text + " is not " + (rule.only.empty() ? "from " : "one of ") + Describe(rule);
  }
  return "";
}

template <class T>
CLI::Option* AddNumber(CLI::App* command, const std::string& name, T& value,
                       const std::string& description, const NumberRule& rule) {
  // No name of its own: the description already gives the range.
  const CLI::Validator check([rule](const std::string& text) { return Refusal(rule, text); }, "");
  return command->add_option(name, value, description + " (" + Describe(rule) + ")")
      ->check(check)
      ->capture_default_str();
}

// Takes an output name whose extension names a sound format that the host can write.
CLI::Option* AddSoundOutput(CLI::App* command, std::filesystem::path& path,
                            const std::string& description) {
  const CLI::Validator check([](const std::string& text) { return OutputFormatRefusal(text); }, "");
  return command
      ->add_option("OUT", path,
                   description + ", in the format that its extension names (WAV without one)")
      ->check(check)
      ->required();
}

const NumberRule kCpuLevels = {0, 63, true, {0, 1, 7, 31, 63}};
constexpr char kCpuLevelHelp[] =
    "The widest build the library may pick: 0 plain, 1 SSE2, 7 SSE4.1, 31 AVX, 63 AVX2; it never "
    "picks one that the processor lacks";

// "6, 7, 9, 13, 15 and 16"
std::string PersonalisedModes() {
  std::string list = std::to_string(kPersonalisedModes.front());
  for (size_t i = 1; i < kPersonalisedModes.size(); ++i) {
    list += (i + 1 < kPersonalisedModes.size() ? ", " : " and ") +
            std::to_string(kPersonalisedModes[i]);
  }
  return list;
}

void AddDenoise(CLI::App& app) {
  const auto options = std::make_shared<DenoiseOptions>();
  CLI::App* command = app.add_subcommand("denoise", "Suppress the noise in a 16 kHz mono file");
  command->add_option("IN", options->input, "The noisy recording, 16 kHz mono")->required();
  AddSoundOutput(command, options->output, "Where to write the denoised recording, as long as IN");
  AddNumber(command, "--mode", options->mode,
            "The denoise mode, which picks the network: see the README",
            {0, quorvelex::kLastDenoiseMode, true});
  AddNumber(command, "--cpu-level", options->cpu_level, kCpuLevelHelp, kCpuLevels);
  command->add_flag("--threaded", options->threaded,
                    "Run the module on its own worker thread (kind 0) rather than on the "
                    "host's (kind 1); the output is the same");
  command->add_option("--embedding", options->embedding,
                      "The speaker embedding that `enrol` writes, for the personalised modes " +
                          PersonalisedModes());
  command->callback([options] {
    // The other networks would run as if it had not been given.
    if (!options->embedding.empty() && !IsPersonalised(options->mode)) {
      throw CLI::ValidationError("--embedding", "mode " + std::to_string(options->mode) +
                                                    " takes no embedding; the personalised modes " +
                                                    PersonalisedModes() + " do");
    }
    Denoise(*options);
  });
}

void AddEnrol(CLI::App& app) {
  const auto options = std::make_shared<EnrolOptions>();
  CLI::App* command = app.add_subcommand(
      "enrol", "Write the speaker embedding of a 16 kHz mono file, for denoise --embedding");
  command->add_option("IN", options->input, "A recording of the speaker alone, 16 kHz mono")
      ->required();
  command
      ->add_option("EMBEDDING", options->embedding,
                   "Where to write the embedding: 256 numbers, one a line")
      ->required();
  command->callback([options] { Enrol(*options); });
}

void AddAnalyse(CLI::App& app) {
  const auto options = std::make_shared<AnalyseOptions>();
  CLI::App* command = app.add_subcommand(
      "analyse", "Print what an analysis module reports on a file, one JSON object a line");
  command
      ->add_option("IN", options->input,
                   "The recording: 16 kHz mono, except for kind 18, which takes any rate from "
                   "8 kHz with one or two channels")
      ->required();
  const std::vector<uint32_t> analysed = AnalysedKinds();
  const std::vector<double> kinds(analysed.begin(), analysed.end());
  AddNumber(command, "--kind", options->kind, "The module kind to run", {0, 255, true, kinds})
      ->required();
  AddNumber(command, "--cpu-level", options->cpu_level, kCpuLevelHelp, kCpuLevels);
  AddNumber(command, "--speed", options->speed,
            "For the kinds that a live host must feed in real time (" + PacedKinds() +
                "): how many times faster than real time to feed the file",
            {0.01, kMostAnalysisSpeed, false});
  command->callback([options] { Analyse(*options); });
}

void AddTalkTime(CLI::App& app) {
  const auto options = std::make_shared<TalkTimeOptions>();
  CLI::App* command = app.add_subcommand(
      "talk-time",
      "Print talk time's events for a 16 kHz mono file as they come, then where the enrolled "
      "speaker talks and the totals, as JSON lines");
  command
      ->add_option("IN", options->input,
                   "The meeting as the user's microphone heard it, 16 kHz mono")
      ->required();
  command
      ->add_option("--embedding", options->embedding,
                   "The user's 512-number embedding, one number a line, as `diarize "
                   "--embeddings` writes it for a voice with about 15 s of speech (`enrol` "
                   "writes another kind)")
      ->required();
  AddNumber(command, "--picknet", options->picknet,
            "The activity score given with each frame; above 5 counts as active", {0, 100, false});
  command->callback([options] { TalkTime(*options); });
}

void AddDiarize(CLI::App& app) {
  const auto options = std::make_shared<DiarizeOptions>();
  CLI::App* command = app.add_subcommand(
      "diarize", "Print who speaks when in a 16 kHz mono file, as RTTM in seconds of the file");
  command->add_option("IN", options->input, "The meeting, 16 kHz mono")->required();
  command->add_option("--embeddings", options->embeddings,
                      "A folder for each speaker's 512-number embedding, one number a line, as "
                      "spkN.txt; made when the first is written");
  AddNumber(command, "--speed", options->speed,
            "How many times faster than real time to feed the file; at most 100, so that the "
            "module's 3 s queue still covers 30 ms",
            {0.01, 100, false});
  command->callback([options] { Diarize(*options); });
}

void AddUnet(CLI::App& app) {
  const auto options = std::make_shared<UnetOptions>();
  CLI::App* command = app.add_subcommand(
      "unet", "Enhance the second of three 16 kHz mono files with the spectral U-Net");
  command->add_option("IN0", options->inputs[0], "The source of spectrum 0, 16 kHz mono")
      ->required();
  command
      ->add_option("IN1", options->inputs[1],
                   "The source of spectrum 1, which is enhanced, 16 kHz mono")
      ->required();
  command->add_option("IN2", options->inputs[2], "The source of spectrum 2, 16 kHz mono")
      ->required();
  AddSoundOutput(command, options->output, "Where to write IN1 enhanced, as long as it");
  AddNumber(command, "--mode", options->mode, "The U-Net mode", {0, 3, true, {0, 1, 3}});
  command->callback([options] { EnhanceWithUnet(*options); });
}

std::string Version() {
  std::string version = std::string(kProgram) + " " + QUORVELEX_HOST_VERSION + ", plug-in ";
  try {
    return version + Plugin().Version();
  } catch (const std::exception& error) {
    return version + "version unknown (" + error.what() + ")";
  }
}

// The top level takes no positional argument, so the first word that is not an option must be a
// command; CLI11 would only say that one is required. Empty when it is one, else why not.
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return "";
  std::string names;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->check_name(argv[1])) return "";
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return "'" + std::string(argv[1]) + "' is not a command; the commands are " + names;
}

int Run(int argc, char** argv) {
  CLI::App app("Runs sound files through the Quorvelex plug-in.", kProgram);
  app.set_version_flag("--version", Version);
  app.require_subcommand(1);
  AddDenoise(app);
  AddEnrol(app);
  AddAnalyse(app);
  AddTalkTime(app);
  AddDiarize(app);
  AddUnet(app);
  if (const std::string refusal = UnknownCommand(app, argc, argv); !refusal.empty()) {
    std::cerr << kProgram << ": " << refusal << '\n';
    return kRefused;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return kRefused;
  }
  return 0;
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) {
  try {
    return host::Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << host::kProgram << ": " << error.what() << '\n';
    return host::kFailed;
  }
}
