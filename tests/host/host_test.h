/*
 * Gives each test a temporary folder, removed afterwards, with helpers to write sound files there,
 * run the host and collect its exit code and text. Host changes into that folder first, so a
 * relative name in its arguments and the same name given to Path mean one file.
 */
#pragma once

#include <sndfile.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sound_file.h"

namespace quorvelex::test {

// Runs quorvelex-host in an empty folder of its own.
class HostTest : public testing::Test {
 protected:
  struct Result {
    int exit_code;  // -1 after a signal
    std::string out;
    std::string err;
  };

  HostTest() {
    std::string pattern = std::filesystem::temp_directory_path() / "quorvelex-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
    folder_ = mkdtemp(pattern.data());
  }
  ~HostTest() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path Path(const std::string& name) const { return folder_ / name; }

  void WriteSound(const std::string& name, const host::Sound& sound,
                  int container = SF_FORMAT_WAV) const {
    SF_INFO info{0, sound.rate_hz, sound.channels, container | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    // Counts samples over all channels, not frames.
    sf_write_short(file, sound.samples.data(), std::ssize(sound.samples));
    sf_close(file);
  }

  std::string ReadText(const std::string& name) const {
    std::ifstream file(Path(name));
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // The arguments reach a shell unquoted, so a name with spaces needs its own quotes. Each run
  // overwrites out and err.
  Result Host(const std::string& arguments,
              const std::filesystem::path& program = QUORVELEX_HOST_PATH) const {
    const std::string command =
        "cd '" + folder_.string() + "' && '" + program.string() + "' " + arguments + " >out 2>err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText("out"), ReadText("err")};
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvelex::test
