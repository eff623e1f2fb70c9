#include "embedding_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "input_file.h"
#include "output_file.h"

namespace host {
namespace {

// `word` as a finite number, or a refusal that begins with `where`.
float Value(const std::string& word, const std::string& where) {
  const auto refusal = [&](const char* what) {
    return std::runtime_error(where + ": '" + word + "' is not " + what);
  };
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  if (end != word.c_str() + word.size()) throw refusal("a number");
  if (!std::isfinite(value)) throw refusal("a finite number");
  return value;
}

}  // namespace

std::vector<float> ReadEmbedding(const std::filesystem::path& path, size_t expected_size) {
  const auto error = [&](const std::string& reason) {
    return std::runtime_error(path.string() + ": " + reason);
  };
  if (const std::string problem = InputProblem(path); !problem.empty()) throw error(problem);
  std::ifstream file(path);
  if (!file) throw error("could not be opened; check that it can be read");
  std::vector<float> values;
  int line_number = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    const std::string where = path.string() + " line " + std::to_string(++line_number);
    for (std::string word; words >> word;) values.push_back(Value(word, where));
  }
  if (file.bad()) throw error("could not be read to its end; check that it can be read");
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
