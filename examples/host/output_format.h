// The sound format that an output's name asks for, by its extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// The libsndfile format, container and coding, of a 16 kHz mono output named `path`: the container
// that libsndfile gives the name's extension (any case), or WAV for a name without one, with 16-bit
// samples, or the container's own coding where it is lossy. Empty where this libsndfile cannot
// write that container.
std::optional<int> OutputFormat(const std::filesystem::path& path);

// Empty if there is an OutputFormat for `path`, else why not, naming the extensions that there are.
std::string OutputFormatRefusal(const std::filesystem::path& path);

}  // namespace host
