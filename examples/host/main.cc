// quorvelex-host runs sound files through the plug-in, using only its public headers.
// This file reads the command line; each subcommand's work is in a file of its own.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "plugin.h"

namespace host {
namespace {

int Run(int argc, char** argv) {
  CLI::App app("Runs sound files through the Quorvelex plug-in.", "quorvelex-host");
  app.set_version_flag("--version", [] { return "quorvelex " + Plugin().Version(); });
  app.require_subcommand(1);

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
