/*
 * Maps a model index to a table of pointers to its weights. Bind looks up each array by name, with
 * the size that the network's shapes call for, and does so at compile time, so FindClassifierModel
 * is a plain table lookup without any set-up. The models share one architecture and differ in
 * their weights and their number of logits. The tables are constant, so several classifiers can
 * read one at the same time.
 */
#include "classifier/classifier_model.h"

#include <array>

#include "kernels/classifier/shapes.h"
#include "models/classifier_binary1.h"
#include "models/classifier_binary4.h"
#include "models/classifier_four_class.h"
#include "models/classifier_tracker.h"
#ifdef QUORVELEX_CLASSIFIER_BINARY3
#include "models/classifier_binary3.h"
#endif

namespace quorvelex {
namespace {

// Must equal the constant of the same name in classifier_backend.cc, which walks these arrays with
// it.
constexpr int kDenseOutputs = 100;
// The output layer sees the dense outputs first and then the bands of the newest frame, the order
// in which RunModel fills its head.
constexpr int kHeadInputs = kDenseOutputs + kClassifierBands;

constexpr ClassifierModel::Conv BindConv(const WeightScope& conv, int weights, int outputs) {
  return {conv.Array<int16_t>("weight", weights), conv.Floats("bias", outputs),
          conv.Floats("weight_scale", 1), conv.Floats("output_scale", 1)};
}

constexpr ClassifierModel Bind(const ArraySet& arrays, int logits) {
  const WeightScope set(arrays);
  const WeightScope norm = set / "norm";
  return {
      .logits = logits,
      .feature_mean = (set / "feature").Floats("mean", kClassifierBands),
      .feature_deviation = (set / "feature").Floats("deviation", kClassifierBands),
      .input_scale = (set / "input").Floats("scale", 1),
      .input_zero_point = (set / "input").Floats("zero_point", 1),
      .convs =
          {BindConv(set / "conv1", kClassifierConv1.weight_count(), kClassifierConv1.out_channels),
           BindConv(set / "conv2", kClassifierConv2.weight_count(), kClassifierConv2.out_channels),
           BindConv(set / "conv3", kClassifierConv3.weight_count(), kClassifierConv3.out_channels)},
      .gru = BindGru(set / "gru", kClassifierUnits, kClassifierUnits),
      .dense =
          BindDense(set / "dense", kClassifierConv3.out_channels * kClassifierUnits, kDenseOutputs),
      .norm = {norm.Floats("gamma", kDenseOutputs), norm.Floats("mean", kDenseOutputs),
               norm.Floats("variance", kDenseOutputs), norm.Floats("beta", kDenseOutputs)},
      .output = BindDense(set / "output", kHeadInputs, logits),
  };
}

// The second argument is the number of logits, and must not exceed kMaxClassifierLogits, the room
// that RunModel's caller provides.
constexpr ClassifierModel kFourClass = Bind(models::kClassifierFourClass, 4);
constexpr ClassifierModel kBinary1 = Bind(models::kClassifierBinary1, 2);
constexpr ClassifierModel kTracker = Bind(models::kClassifierTracker, 4);
constexpr ClassifierModel kBinary4 = Bind(models::kClassifierBinary4, 2);
#ifdef QUORVELEX_CLASSIFIER_BINARY3
constexpr ClassifierModel kBinary3 = Bind(models::kClassifierBinary3, 2);
constexpr const ClassifierModel* kModel3 = &kBinary3;
#else
// In a build without these weights, index 3 finds null, so InitModel and the classifier's Init
// return false.
constexpr const ClassifierModel* kModel3 = nullptr;
#endif

// The position is the model index that classifiers pass in, so the order must stay.
// BinaryDetectorImpl, for one, uses 1, 3 and 4.
constexpr std::array<const ClassifierModel*, kClassifierModels> kModels = {
    &kFourClass, &kBinary1, &kTracker, kModel3, &kBinary4};

}  // namespace

const ClassifierModel* FindClassifierModel(uint32_t index) {
  return index < kModels.size() ? kModels[index] : nullptr;
}

}  // namespace quorvelex
