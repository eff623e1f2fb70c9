// quorvelex-host runs sound files through the plug-in, using only its public headers.
// This file reads the command line; each subcommand's work is in a file of its own.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "analyse.h"
#include "denoise.h"
#include "diarize.h"
#include "enrol.h"
#include "plugin.h"
#include "talk_time.h"
#include "unet.h"

namespace host {
namespace {

void AddDenoise(CLI::App& app) {
  const auto options = std::make_shared<DenoiseOptions>();
  CLI::App* command = app.add_subcommand("denoise", "Suppress the noise in a 16 kHz mono file");
  command->add_option("IN", options->input)->required();
  command->add_option("OUT", options->output)->required();
  command->add_option("--mode", options->mode, "The DenoiseMode")
      ->check(CLI::Range(0u, quorvelex::kLastDenoiseMode))
      ->capture_default_str();
  command->add_option("--cpu-level", options->cpu_level, "The widest build: 0, 1, 7, 31 or 63");
  command->add_flag("--threaded", options->threaded, "Use the module with a worker thread");
  command->add_option("--embedding", options->embedding,
                      "A speaker embedding, as `enrol` writes it, for the personalised modes");
  command->callback([options] { Denoise(*options); });
}

void AddEnrol(CLI::App& app) {
  const auto options = std::make_shared<EnrolOptions>();
  CLI::App* command = app.add_subcommand(
      "enrol", "Write the speaker embedding of a 16 kHz mono file, one number a line");
  command->add_option("IN", options->input)->required();
  command->add_option("EMBEDDING", options->embedding)->required();
  command->callback([options] { Enrol(*options); });
}

void AddAnalyse(CLI::App& app) {
  const auto options = std::make_shared<AnalyseOptions>();
  CLI::App* command = app.add_subcommand(
      "analyse", "Print what an analysis module reports on a file, one JSON object a line");
  command->add_option("IN", options->input)->required();
  command->add_option("--kind", options->kind, "The ModuleKind: " + std::string(AnalysedKinds()))
      ->required();
  command->add_option("--cpu-level", options->cpu_level, "The widest build: 0, 1, 7, 31 or 63");
  command->callback([options] { Analyse(*options); });
}

void AddTalkTime(CLI::App& app) {
  const auto options = std::make_shared<TalkTimeOptions>();
  CLI::App* command = app.add_subcommand(
      "talk-time", "Find where the enrolled speaker talks in a 16 kHz mono file, as JSON lines");
  command->add_option("IN", options->input)->required();
  command
      ->add_option("--embedding", options->embedding,
                   "The enrolled speaker's 512-float embedding, one number a line")
      ->required();
  command
      ->add_option("--picknet", options->picknet,
                   "The activity score given with each frame; above 5 counts as active")
      ->capture_default_str();
  command->callback([options] { TalkTime(*options); });
}

void AddDiarize(CLI::App& app) {
  const auto options = std::make_shared<DiarizeOptions>();
  CLI::App* command = app.add_subcommand(
      "diarize", "Print who speaks when in a 16 kHz mono file, as RTTM in seconds of the file");
  command->add_option("IN", options->input)->required();
  command->add_option("--embeddings", options->embeddings,
                      "A folder for each speaker's embedding, one number a line, as spkN.txt");
  command
      ->add_option("--speed", options->speed,
                   "How many times faster than real time to feed the file; at most 100, so that "
                   "the module's 3 s queue still covers 30 ms")
      ->check(CLI::Range(0.01, 100.0))
      ->capture_default_str();
  command->callback([options] { Diarize(*options); });
}

void AddUnet(CLI::App& app) {
  const auto options = std::make_shared<UnetOptions>();
  CLI::App* command = app.add_subcommand(
      "unet", "Enhance the second of three 16 kHz mono files with the spectral U-Net");
  command->add_option("IN0", options->inputs[0], "The source of spectrum 0")->required();
  command->add_option("IN1", options->inputs[1], "The source of spectrum 1, which is enhanced")
      ->required();
  command->add_option("IN2", options->inputs[2], "The source of spectrum 2")->required();
  command->add_option("OUT", options->output)->required();
  command->add_option("--mode", options->mode, "The SpectralUnetMode: 0, 1 or 3")
      ->check(CLI::IsMember({0u, 1u, 3u}))
      ->capture_default_str();
  command->callback([options] { EnhanceWithUnet(*options); });
}

int Run(int argc, char** argv) {
  CLI::App app("Runs sound files through the Quorvelex plug-in.", "quorvelex-host");
  app.set_version_flag("--version", [] { return "quorvelex " + Plugin().Version(); });
  app.require_subcommand(1);
  AddDenoise(app);
  AddEnrol(app);
  AddAnalyse(app);
  AddTalkTime(app);
  AddDiarize(app);
  AddUnet(app);

  CLI11_PARSE(app, argc, argv);
  return 0;
}

}  // namespace
}  // namespace host

int main(int argc, char** argv) {
  try {
    return host::Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "quorvelex-host: " << error.what() << '\n';
    return 1;
  }
}
