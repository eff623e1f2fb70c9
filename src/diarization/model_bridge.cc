#include "diarization/model_bridge.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace quorvelex {
namespace {

namespace fs = std::filesystem;

constexpr char kBundleName[] = "quorvelex.bundle";
constexpr char kUserBundle[] = "Library/Application Support/Parlonet/Plugins/Frameworks";
constexpr char kModelExtension[] = ".mlmodelc";
constexpr char kScrambledFile[] = "model.mil";
constexpr size_t kLongestBundlePath = 4096;

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// One suffix for the models of one load: the time, and the loading thread.
std::string UniqueSuffix() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::ostringstream suffix;
  suffix << std::chrono::duration_cast<std::chrono::milliseconds>(now).count() << '_' << std::hex
         << std::hash<std::thread::id>()(std::this_thread::get_id());
  return suffix.str();
}

// XORs every byte of the file with `key` and writes it back whole, through a file beside it.
void Unscramble(const fs::path& file, uint8_t key) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return;
  }
  for (char& byte : bytes) byte = static_cast<char>(static_cast<uint8_t>(byte) ^ key);
  const fs::path draft = file.string() + ".part";
  {
    std::ofstream out(draft, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  std::error_code error;
  fs::rename(draft, file, error);
  if (error) fs::remove(draft, error);
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Whether both models of a pair answer, the CPU one with an output.
bool TestPredict(LoadedModel* fast, LoadedModel& cpu) {
  const std::vector<float> input(kModelInputSize, 0.0f);
  std::vector<float> output;
  if (fast != nullptr && !fast->Predict(input, output)) return false;
  output.clear();
  return cpu.Predict(input, output) && !output.empty();
}

}  // namespace

uint8_t ShippedModelKey() { return QUORVELEX_MODEL_KEY; }

ModelBridge::ModelBridge(std::unique_ptr<ModelPlatform> platform, uint8_t key,
                         std::chrono::milliseconds prediction_limit)
    : platform_(std::move(platform)), key_(key), timed_(prediction_limit) {}

ModelBridge::LoadResult ModelBridge::Load(const std::function<bool()>& stop_requested) {
  const auto start = std::chrono::steady_clock::now();
  const CoreMLStatus status =
      platform_->HasModelRuntime() ? LoadModels(stop_requested) : CoreMLStatus::OsTooOld;
  return {status, MillisecondsSince(start)};
}

void ModelBridge::Release() {
  embedding_ = {};
  osd_ = {};
  embedding_ready_ = false;
  osd_ready_ = false;
}

fs::path ModelBridge::CacheFolder() const {
  const std::optional<fs::path> host = platform_->HostBundle();
  const std::string host_name = host ? host->stem().string() : std::string();
  return platform_->ApplicationSupportFolder() / host_name / "data" / "SpeakerDiarization";
}

std::optional<fs::path> ModelBridge::FindBundle() const {
  if (const std::optional<fs::path> host = platform_->HostBundle()) {
    const fs::path beside = host->parent_path() / kBundleName;
    if (!host->empty() && host->has_parent_path() && beside.native().size() < kLongestBundlePath &&
        Exists(beside)) {
      return beside;
    }
  }
  if (const std::optional<fs::path> home = platform_->HomeFolder()) {
    const fs::path installed = *home / kUserBundle / kBundleName;
    if (Exists(installed)) return installed;
  }
  return std::nullopt;
}

bool ModelBridge::LoadCopy(const fs::path& resource, const fs::path& copy, Pair& pair) const {
  std::error_code error;
  fs::copy(resource, copy, fs::copy_options::recursive, error);
  Unscramble(copy / kScrambledFile, key_);
  pair.fast = platform_->LoadModel(copy, ComputeUnits::kCpuAndGpu);
  pair.cpu = platform_->LoadModel(copy, ComputeUnits::kCpuOnly);
  // The unscrambled model lives on disk only while it loads.
  fs::remove_all(copy, error);
  return pair.cpu != nullptr;
}

CoreMLStatus ModelBridge::LoadModels(const std::function<bool()>& stop_requested) {
  std::error_code error;
  const fs::path cache = CacheFolder();
  fs::create_directories(cache, error);
  const std::optional<fs::path> bundle = FindBundle();
  if (!bundle || !fs::is_directory(*bundle, error)) return CoreMLStatus::EmbeddingModelUnavailable;
  const fs::path resources = *bundle / "Contents" / "Resources";
  const std::string suffix = UniqueSuffix();

  struct Step {
    const char* name;
    Pair& pair;
    bool& ready;
    CoreMLStatus unavailable;
    CoreMLStatus load;
    CoreMLStatus test;
  };
  const Step steps[] = {
      {"embedding_model", embedding_, embedding_ready_, CoreMLStatus::EmbeddingModelUnavailable,
       CoreMLStatus::EmbeddingModelLoad, CoreMLStatus::EmbeddingTestPrediction},
      {"osd_model", osd_, osd_ready_, CoreMLStatus::OsdModelUnavailable, CoreMLStatus::OsdModelLoad,
       CoreMLStatus::OsdTestPrediction},
  };
  for (const Step& step : steps) {
    const fs::path resource = resources / (std::string(step.name) + kModelExtension);
    const fs::path copy = cache / (std::string(step.name) + "_" + suffix + kModelExtension);
    fs::remove_all(copy, error);
    if (!Exists(resource)) return step.unavailable;
    if (!LoadCopy(resource, copy, step.pair)) return step.load;
    if (stop_requested()) return CoreMLStatus::Ready;
    if (!TestPredict(step.pair.fast.get(), *step.pair.cpu)) return step.test;
    step.ready = true;
  }
  return CoreMLStatus::Ready;
}

std::optional<std::vector<float>> ModelBridge::Predict(Pair& pair, std::span<const float> input,
                                                       size_t outputs) {
  std::optional<std::vector<float>> output;
  if (pair.fast) output = timed_.Run(pair.fast, input);
  if (!output && pair.cpu) {
    output.emplace();
    if (!pair.cpu->Predict(input, *output)) output.reset();
  }
  if (!output || output->size() < outputs) return std::nullopt;
  output->resize(outputs);
  return output;
}

std::optional<std::vector<float>> ModelBridge::PredictEmbedding(std::span<const float> fbank) {
  if (!embedding_ready_) return std::nullopt;
  return Predict(embedding_, fbank, kEmbeddingModelOutputs);
}

std::optional<std::vector<float>> ModelBridge::PredictOverlap(std::span<const float> fbank) {
  if (!osd_ready_) return std::nullopt;
  return Predict(osd_, fbank, kOsdModelOutputs);
}

}  // namespace quorvelex
