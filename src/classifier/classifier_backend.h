#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "classifier/classifier_feature_extractor.h"
#include "classifier/classifier_model.h"
#include "kernels/classifier/kernel_table.h"

namespace quorvelex {

inline constexpr int kMaxClassifierLogits = 4;

// The classifiers' network: three integer convolutions, a recurrent cell along time over each
// channel of the last, a dense layer, a batch norm, and a head that also sees the newest frame.
//
// Between two runs the window is expected to move by kClassifierStep rows. The builds that stream
// then recompute only the convolution rows that the new frames reach; the result is the same.
class ClassifierBackend {
 public:
  explicit ClassifierBackend(const ClassifierKernels& kernels) : kernels_(kernels) {}

  // Binds the model on the first call that finds one; later calls change nothing. False if the
  // index has no weights. May throw std::bad_alloc.
  bool InitModel(uint32_t index);
  bool initialised() const { return model_ != nullptr; }
  // 4 or 2; 0 before a model is bound.
  int logits() const { return model_ ? model_->logits : 0; }

  // Writes logits() values; the others are left alone. Needs a bound model.
  void RunModel(const ClassifierWindow& window, std::span<float, kMaxClassifierLogits> logits);
  // The last convolution's output, [channel][row][column], in real units.
  void RunConv(const ClassifierWindow& window, std::span<float, kClassifierConvOutputs> out);

  // Makes the next run a full one, and clears the network's memory.
  void ResetState();

 private:
  struct Buffers {
    std::array<int16_t, kClassifierConv1.in_size()> codes;
    std::array<int16_t, kClassifierConv1.out_size()> conv1;
    std::array<int16_t, kClassifierConv2.out_size()> conv2;
    std::array<int16_t, kClassifierConv3.out_size()> conv3;
    std::array<float, kClassifierConvOutputs> values;
  };

  const ClassifierKernels& kernels_;
  const ClassifierModel* model_ = nullptr;
  std::vector<ClassifierConvLayer> layers_;
  std::unique_ptr<Buffers> buffers_;
  std::vector<float> norm_roots_;  // sqrt(variance + epsilon), per dense output
  float input_scale_ = 0.0f;
  int32_t input_zero_point_ = 0;
  float output_scale_ = 0.0f;  // of the last convolution
  bool full_pass_ = true;
};

}  // namespace quorvelex
