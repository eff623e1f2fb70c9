// Input files, as the host refuses them before it reads them.
#pragma once

#include <filesystem>
#include <string>

namespace host {

// Empty if `path` is a file that can be opened for reading, else what is wrong with it and what to
// do, to follow the path on a line of its own.
std::string InputProblem(const std::filesystem::path& path);

}  // namespace host
