#include "output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <utility>

#include "quorvelex/audio_format.h"

namespace host {
namespace {

// The names by which these containers' files are best known; libsndfile's list gives .m1a and .oga.
constexpr std::pair<const char*, int> kCommonExtensions[] = {{"mp3", SF_FORMAT_MPEG},
                                                             {"ogg", SF_FORMAT_OGG}};

int WithCoding(int container) {
  switch (container) {
    case SF_FORMAT_OGG:
      return container | SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG:
      return container | SF_FORMAT_MPEG_LAYER_III;
    default:
      return container | SF_FORMAT_PCM_16;
  }
}

bool Writable(int format) {
  SF_INFO info{.samplerate = quorvelex::kSampleRateHz, .channels = 1, .format = format};
  return sf_format_check(&info) != 0;
}

// Each extension, lower case and without its dot, with the format that this libsndfile writes by
// it. Where containers share an extension, the one with the lowest number, the oldest: plain WAV
// rather than WAVEX or NIST Sphere, MAT4 rather than MAT5.
std::map<std::string, int> WrittenFormats() {
  std::map<std::string, int> formats;
  const auto add = [&formats](const std::string& extension, int format) {
    const auto [known, added] = formats.emplace(extension, format);
    if (!added) known->second = std::min(known->second, format);
  };
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO container{.format = i};
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &container, sizeof container) != 0) continue;
    const int format = WithCoding(container.format);
    if (!Writable(format)) continue;
    add(container.extension, format);
    for (const auto& [extension, common] : kCommonExtensions) {
      if (common == container.format) add(extension, format);
    }
  }
  return formats;
}

const std::map<std::string, int>& Formats() {
  static const std::map<std::string, int> formats = WrittenFormats();
  return formats;
}

// Lower case, without the dot; empty for a name without one.
std::string Extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension;
}

}  // namespace

std::optional<int> OutputFormat(const std::filesystem::path& path) {
  const std::string extension = Extension(path);
  if (extension.empty()) return WithCoding(SF_FORMAT_WAV);
  const auto known = Formats().find(extension);
  if (known == Formats().end()) return std::nullopt;
  return known->second;
}

std::string OutputFormatRefusal(const std::filesystem::path& path) {
  if (OutputFormat(path)) return "";
  std::string names;
  for (auto known = Formats().begin(); known != Formats().end(); ++known) {
    const bool last = std::next(known) == Formats().end();
    names += (known == Formats().begin() ? "." : last ? " or ." : ", .") + known->first;
  }
  return path.string() + " names no sound format that libsndfile writes here; end it in " + names;
}

}  // namespace host
