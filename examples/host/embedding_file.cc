#include "embedding_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "output_file.h"

namespace host {

std::vector<float> ReadEmbedding(const std::filesystem::path& path, size_t expected_size) {
  const auto error = [&](const std::string& reason) {
    return std::runtime_error(path.string() + ": " + reason);
  };
  std::ifstream file(path);
  std::vector<float> values;
  for (std::string word; file >> word;) {
    std::istringstream number(word);
    if (!(number >> values.emplace_back()) || !number.eof()) {
      throw error("value " + std::to_string(values.size()) + " is not a finite number");
    }
  }
  if (!file.eof()) throw error(std::strerror(errno));
  if (values.size() != expected_size) {
    throw error("has " + std::to_string(values.size()) + " value(s), but an embedding of " +
                std::to_string(expected_size) + " is needed");
  }
  return values;
}

void WriteEmbedding(const std::filesystem::path& path, std::span<const float> values) {
  OutputFile output(path);
  std::ofstream file(output.draft());
  file.precision(std::numeric_limits<float>::max_digits10);
  for (const float value : values) file << value << '\n';
  file.close();
  if (!file) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  output.Commit();
}

}  // namespace host
