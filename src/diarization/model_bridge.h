// Runs the speaker-embedding and overlap networks as compiled models that ship beside the
// library, where the system can: a load that reports its outcome, and time-limited predictions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarization/model_platform.h"
#include "diarization/timed_prediction.h"

namespace quorvelex {

enum class CoreMLState : int32_t { NotUsed = 0, Loading = 1, Ready = 3, Failed = 4 };

enum class CoreMLStatus : int32_t {
  Ready = 40000,
  EmbeddingModelUnavailable = 40001,
  EmbeddingModelLoad = 40002,
  EmbeddingInputArray = 40003,
  EmbeddingFeatureProvider = 40004,
  EmbeddingTestPrediction = 40005,
  OsdModelUnavailable = 40006,
  OsdModelLoad = 40007,
  OsdInputArray = 40008,
  OsdFeatureProvider = 40009,
  OsdTestPrediction = 40010,
  OsTooOld = 40011,
};

// The models' input: the filterbank of a window, [80][298], zero-padded.
inline constexpr int kModelInputBins = 80;
inline constexpr int kModelInputFrames = 298;
inline constexpr int kModelInputSize = kModelInputBins * kModelInputFrames;
// The embedding model gives the pooled statistics, then the embedding.
inline constexpr int kEmbeddingModelOutputs = 280 + 512;
inline constexpr int kOsdModelOutputs = 2;

// The byte that the shipped models' "model.mil" files are scrambled with: a build setting.
uint8_t ShippedModelKey();

class ModelBridge {
 public:
  struct LoadResult {
    CoreMLStatus status;
    int64_t elapsed_ms;
  };

  explicit ModelBridge(std::unique_ptr<ModelPlatform> platform = CreateSystemModelPlatform(),
                       uint8_t key = ShippedModelKey(),
                       std::chrono::milliseconds prediction_limit = std::chrono::milliseconds(500));

  // Copies each model from the plug-in's bundle into the host's cache folder, unscrambles and
  // loads the copy for the CPU and the GPU and for the CPU alone, removes it, and tries both. Stops
  // at the first failure; the models loaded before it stay usable. A `stop_requested()` between
  // the models ends the load as a success with the rest not ready.
  LoadResult Load(const std::function<bool()>& stop_requested);

  // Drops the models.
  void Release();

  bool embedding_ready() const { return embedding_ready_; }
  bool osd_ready() const { return osd_ready_; }

  // The model's output for a filterbank of kModelInputSize floats: from the CPU and GPU model if it
  // answers in time, else from the CPU model. Nothing if neither gives as many as expected.
  std::optional<std::vector<float>> PredictEmbedding(std::span<const float> fbank);
  std::optional<std::vector<float>> PredictOverlap(std::span<const float> fbank);

 private:
  struct Pair {
    std::shared_ptr<LoadedModel> fast;  // CPU and GPU
    std::shared_ptr<LoadedModel> cpu;
  };

  // Returns the status of the first failure, or Ready.
  CoreMLStatus LoadModels(const std::function<bool()>& stop_requested);
  std::optional<std::filesystem::path> FindBundle() const;
  std::filesystem::path CacheFolder() const;
  // Loads one model through an unscrambled copy. False if its CPU model did not load.
  bool LoadCopy(const std::filesystem::path& resource, const std::filesystem::path& copy,
                Pair& pair) const;
  std::optional<std::vector<float>> Predict(Pair& pair, std::span<const float> input,
                                            size_t outputs);

  const std::unique_ptr<ModelPlatform> platform_;
  const uint8_t key_;
  Pair embedding_;
  Pair osd_;
  bool embedding_ready_ = false;
  bool osd_ready_ = false;
  TimedPrediction timed_;
};

}  // namespace quorvelex
