// What the diarization module needs of the system to run its networks as compiled models: where
// the host keeps its files, and a runtime that loads and runs a model.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvelex {

// One loaded model. It takes the [80][298] filterbank of a window.
class LoadedModel {
 public:
  virtual ~LoadedModel() = default;

  // Returns false, or an empty `output`, on an error. Any thread may call it.
  virtual bool Predict(std::span<const float> input, std::vector<float>& output) = 0;
};

enum class ComputeUnits { kCpuOnly = 0, kCpuAndGpu = 1 };

class ModelPlatform {
 public:
  virtual ~ModelPlatform() = default;

  // False where the system has no model runtime, or one too old.
  virtual bool HasModelRuntime() const = 0;

  // The user's folder for application data.
  virtual std::filesystem::path ApplicationSupportFolder() const = 0;
  // The host application's bundle, if it has one; its name names the host.
  virtual std::optional<std::filesystem::path> HostBundle() const = 0;
  virtual std::optional<std::filesystem::path> HomeFolder() const = 0;

  // A compiled model's folder. Null if it cannot be loaded.
  virtual std::unique_ptr<LoadedModel> LoadModel(const std::filesystem::path& model,
                                                 ComputeUnits units) const = 0;
};

// This system's. Where it has no model runtime, every load reports so.
std::unique_ptr<ModelPlatform> CreateSystemModelPlatform();

}  // namespace quorvelex
