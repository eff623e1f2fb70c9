// Speaker embeddings as text, one float per line. Failures throw std::runtime_error with one line
// for the user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace host {

// Refuses anything but `expected_size` finite numbers, naming the line of the first word that is
// not one.
std::vector<float> ReadEmbedding(const std::filesystem::path& path, size_t expected_size);

// Writes enough digits that every value reads back exactly.
void WriteEmbedding(const std::filesystem::path& path, std::span<const float> values);

}  // namespace host
