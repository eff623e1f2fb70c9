#include "speaker/campp_backbone.h"

#include "models/campp.h"

namespace quorvelex {
namespace {

constexpr WeightScope kSet(models::kCampp);
constexpr WeightScope kBlockScope = kSet / "backbone" / "blocks";

constexpr DenseBlockShape kShape1 = {
    .in_channels = kTdnnChannels, .layers = 12, .growth = 8, .dilation = 1};
constexpr DenseBlockShape kShape2 = kShape1.Next(/*next_layers=*/24, /*next_dilation=*/2);
constexpr DenseBlockShape kShape3 = kShape2.Next(/*next_layers=*/16, /*next_dilation=*/2);
static_assert(2 * kShape3.TransitChannels() == kCamppStatisticsSize);

constexpr BoundDenseBlock<kShape1> kBlock1(kBlockScope / 0);
constexpr BoundDenseBlock<kShape2> kBlock2(kBlockScope / 1);
constexpr BoundDenseBlock<kShape3> kBlock3(kBlockScope / 2);
constexpr std::array kBlocks = {kBlock1.weights(), kBlock2.weights(), kBlock3.weights()};

constexpr DenseTdnnWeights kTdnn =
    BindDenseTdnn(kSet / "backbone", CamppBackbone::kInputs, kBlocks);
constexpr ProjectionWeights kProjection =
    BindProjection(kSet / "projection", kCamppStatisticsSize, kCamppEmbeddingSize);

}  // namespace

CamppBackbone::CamppBackbone(const TdnnKernels& kernels)
    : tdnn_(kernels, kTdnn), projection_(kernels, kProjection) {}

void CamppBackbone::Forward(const float* in, float* embedding_out, int frames) {
  tdnn_.Forward(in, frames, pooled_stats_.data());
  projection_.Forward(pooled_stats_.data(), embedding_out);
}

}  // namespace quorvelex
