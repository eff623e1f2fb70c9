// What the host says to bad input: one line naming what is wrong, the exit code for its kind
// (2 for the command line, 1 for the files), and no output made or changed.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_test.h"
#include "quorvelex/audio_format.h"
#include "quorvelex/denoise.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using testing::HasSubstr;

class RefusalTest : public test::HostTest {
 protected:
  // Made afresh for each case, so that one that harms a file cannot mislead the next.
  void MakeFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
      std::filesystem::remove_all(entry.path());
    }
    const host::Sound voice = {kSampleRateHz, 1, test::SyntheticVoice(kSampleRateHz)};
    WriteSound("good.wav", voice);
    WriteSound("other.wav", voice);
    WriteSound("silence.wav", {kSampleRateHz, 1, std::vector<int16_t>(3 * kSampleRateHz)});
    WriteSound("empty.wav", {kSampleRateHz, 1, {}});
    WriteSound("stereo.wav", {44100, 2, std::vector<int16_t>(8820)});
    WriteSound("slow.wav", {4000, 1, std::vector<int16_t>(4000)});
    // A recording cut off after half its samples, as a full disk or a lost connection leaves it.
    const std::string whole = ReadText("good.wav");
    std::ofstream(Path("cut.wav"), std::ios::binary) << whole.substr(0, 44 + kSampleRateHz);
    // The same in FLAC, whose reader stops with an error.
    WriteSound("whole.flac", voice, SF_FORMAT_FLAC);
    const std::string flac = ReadText("whole.flac");
    std::ofstream(Path("cut.flac"), std::ios::binary) << flac.substr(0, flac.size() / 2);
    std::filesystem::remove(Path("whole.flac"));
    std::filesystem::create_symlink("good.wav", Path("link.wav"));
    std::filesystem::create_hard_link(Path("good.wav"), Path("hard.wav"));
    std::ofstream(Path("text.wav")) << "not a sound";
    std::filesystem::create_directory(Path("folder"));
    std::ofstream(Path("words.txt")) << "0.5\n\n0.25 abc\n";
    std::ofstream(Path("huge.txt")) << "0.5\n1e99\n";
    std::ofstream embedding(Path("embedding.txt"));
    for (int i = 0; i < kSpeakerEmbeddingSize; ++i) embedding << "0.0625\n";
    std::ofstream(Path("locked.wav")) << "kept";
    chmod(Path("locked.wav").c_str(), 0444);
  }

  // Every file under the folder, with its contents, but the host's own output and error.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(""))) {
      const std::string name = std::filesystem::relative(entry.path(), Path("")).string();
      if (name == "out" || name == "err") continue;
      files[name] = entry.is_regular_file() ? ReadText(name) : "";
    }
    return files;
  }
};

struct Case {
  const char* arguments;
  const char* gist;  // of the one line on standard error
  int exit_code;
  const char* made = nullptr;  // the one new file, if the command is meant to run
};

TEST_F(RefusalTest, SaysWhatIsWrongInOneLineAndLeavesEveryFileAsItWas) {
  const Case cases[] = {
      // An output that is an input, however it is named.
      {"denoise good.wav good.wav", "is the input good.wav", 1},
      {"denoise good.wav ./link.wav", "is the input good.wav", 1},
      {"denoise good.wav hard.wav", "is the input good.wav", 1},
      {"unet good.wav other.wav good.wav other.wav", "is the input other.wav", 1},
      {"enrol good.wav good.wav", "is the input good.wav", 1},
      {"denoise good.wav -", "writes only to files", 1},
      // Outputs named for a format that libsndfile does not write.
      {"denoise good.wav out.txt",
       "OUT: out.txt names no sound format that libsndfile writes here; end it in .aiff, .au, ", 2},
      {"unet good.wav other.wav good.wav out.txt", "OUT: out.txt names no sound format", 2},
      // Outputs that could not be written, found before the work.
      {"denoise good.wav locked.wav", "locked.wav: is not writable", 1},
      {"denoise good.wav no/out.wav", "its folder no does not exist", 1},
      {"diarize good.wav --embeddings good.wav", "good.wav is not a folder", 1},
      {"diarize good.wav --embeddings good.wav/a/b", "good.wav is not a folder", 1},
      // A folder for embeddings is made only once there is one to write.
      {"diarize silence.wav --embeddings new/a/b", "none was written", 0},
      // Inputs that cannot be read, or not as sound or as an embedding.
      {"denoise missing.wav out.wav", "missing.wav: no such file; check the name", 1},
      {"analyse --kind 18 folder", "folder: is a folder, not a file", 1},
      {"denoise text.wav out.wav",
       "text.wav: is not a sound file that libsndfile reads; convert it with `sox text.wav ", 1},
      {"denoise cut.flac out.wav", "cut.flac: is damaged: libsndfile reads ", 1},
      {"denoise good.wav out.wav --mode 7 --embedding missing.txt", "missing.txt: no such file", 1},
      {"denoise good.wav out.wav --mode 7 --embedding words.txt",
       "words.txt line 3: 'abc' is not a number", 1},
      {"denoise good.wav out.wav --mode 7 --embedding huge.txt",
       "huge.txt line 2: '1e99' is not a finite number", 1},
      // Files that hold nothing worth a result.
      {"denoise empty.wav out.wav", "empty.wav: holds no audio", 1},
      {"unet good.wav empty.wav good.wav out.wav", "empty.wav: holds no audio", 1},
      {"analyse --kind 18 empty.wav", "empty.wav: holds no audio", 1},
      {"enrol empty.wav speaker.txt", "empty.wav: holds no audio", 1},
      {"enrol silence.wav speaker.txt", "holds 0.00 s of speech, but enrolling needs 1.55 s", 1},
      {"enrol good.wav speaker.txt", "needs 1.55 s", 1},
      {"denoise cut.wav out.wav", "cut.wav: is cut short", 0, "out.wav"},
      // Formats, with the way to convert them.
      {"denoise stereo.wav out.wav",
       "2 channel(s) at 44100 Hz, but this needs 16 kHz mono; "
       "convert it with `sox stereo.wav -r 16000 -c 1 ",
       1},
      {"analyse --kind 5 stereo.wav", "needs 16 kHz mono; convert it with `sox", 1},
      {"analyse --kind 18 slow.wav", "at 8000 Hz or more; convert it with `sox", 1},
      // The command line.
      {"denose good.wav out.wav", "'denose' is not a command; the commands are denoise, enrol", 2},
      {"denoise good.wav out.wav --mode 17", "--mode: 17 is not from 0 to 16", 2},
      {"denoise good.wav out.wav --mode three", "--mode: 'three' is not a number", 2},
      {"denoise good.wav out.wav --mode 2.5", "--mode: 2.5 is not from 0 to 16", 2},
      {"denoise good.wav out.wav --mode 3 --embedding embedding.txt",
       "--embedding: mode 3 takes no embedding; the personalised modes 6, 7, 9, 13, 15 and 16 do",
       2},
      {"denoise good.wav out.wav --embedding embedding.txt", "mode 3 takes no embedding", 2},
      {"denoise good.wav out.wav --cpu-level 2", "--cpu-level: 2 is not one of 0, 1, 7, 31, 63", 2},
      {"denoise good.wav out.wav --cpu-level 1000000", "is not one of 0, 1, 7, 31, 63", 2},
      {"diarize good.wav --speed nan", "--speed: nan is not a finite number", 2},
      {"diarize good.wav --speed 101", "--speed: 101 is not from 0.01 to 100", 2},
      {"talk-time good.wav --embedding x --picknet inf", "--picknet: inf is not a finite", 2},
      {"talk-time good.wav --embedding x --picknet -1e30", "-1e30 is not from 0 to 100", 2},
      {"analyse --kind 4 good.wav --speed 0", "--speed: 0 is not from 0.01 to 10", 2},
      {"analyse --kind 3 good.wav", "--kind: 3 is not one of 4, 5, 6, 7, 8, 9, 18, 19", 2},
  };
  for (const Case& c : cases) {
    MakeFiles();
    const std::map<std::string, std::string> expected = Files();
    const Result result = Host(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments;
    EXPECT_THAT(result.err, HasSubstr(c.gist)) << c.arguments;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.arguments << '\n'
                                                                         << result.err;
    std::map<std::string, std::string> files = Files();
    if (c.made != nullptr) {
      EXPECT_EQ(files.erase(c.made), 1u) << c.arguments;
    }
    EXPECT_EQ(files, expected) << c.arguments;
  }
}

}  // namespace
}  // namespace quorvelex
