/*
 * Runs one frame through a quantized U-Net by handing tensors between a few preallocated buffers.
 * Bind looks up the mode's weights and shapes and builds the layer records and buffers, Init then
 * installs the kernels and fills the buffers, and Forward may follow once per frame. Inside
 * Forward, EncodeAndRecur reads its codes from scratch_b_ and leaves the recurrent output in
 * scratch_a_, where Decode picks it up, and Decode leaves its result in scratch_b_ again. The
 * padded encoder outputs are kept until Decode joins them in as skips, and gru_state_ carries over
 * from frame to frame.
 */
#include "unet/spectral_unet_net.h"

#include <algorithm>
#include <new>

#include "kernels/unet/unet_conversions.h"

namespace quorvelex {
namespace {

constexpr int kInputChannels = 8;
constexpr int kInputRow = 259;  // a pad, 256 outputs, two pads
constexpr int kBottleneckChannels = 64;
constexpr int kBottleneckPositions = 4;
constexpr int kOutputChannels = 8;
constexpr int kOutputPositions = 255;
// Three zeros at each end of the 255 positions make a row of 261, on which the 5 taps of the
// output layer give 261 - 5 + 1 = 257 values, one per mask bin.
constexpr int kOutputPad = 3;
constexpr int kOutputRow = kOutputPad + kOutputPositions + kOutputPad;
constexpr int kMaskBins = 257;
// The two largest skip joins hold 48 channels x 64 positions and 24 x 128, 3072 codes each; the
// input layer's 8 x 259 = 2072 codes pass through the same scratch.
constexpr int kScratchCodes = 6144;
constexpr int kSkipOffset = 1;  // leading pad of every padded code tensor

// Scales and zero points of a layer's tensors.
struct Params {
  float scale;
  int16_t zero_point;
};

// Entry 0 of a layer's scales and zero points describes the codes it reads, entry 2 those it
// writes. The convolution's scales are narrowed here to the float of Params.
Params ConvInput(const UnetQuantLayer& layer) {
  return {static_cast<float>(layer.conv.scales[0]), layer.conv.zero_points[0]};
}
Params ConvOutput(const UnetQuantLayer& layer) {
  return {static_cast<float>(layer.conv.scales[2]), layer.conv.zero_points[2]};
}
// Codes that have passed an activation are on its output scale, not on the convolution's. Not for
// layer 5, which has no activation and is described by ConvOutput.
Params ActivationOutput(const UnetQuantLayer& layer) {
  return {layer.activation->scales[2], layer.activation->zero_points[2]};
}

// A null gamma or null activation scales mark a layer without that stage, and the builder then
// gets a null pointer in place of the empty arrays.
std::unique_ptr<UnetQuantLayer> BuildLayer(const UnetQuantLayerArrays& a,
                                           const UnetLayerShape& shape) {
  return BuildQuantLayer(a.conv, a.polyphase, a.norm.gamma ? &a.norm : nullptr,
                         a.activation.scales ? &a.activation : nullptr, shape, a.groups);
}

// The skip tensor and the upsampled one were quantized on different scales, so both sets of
// parameters go along with those of `target`, the input of the mix layer that reads the result.
// The channel counts add up: 64 + 32 gives the 96 that layer 11 takes.
void ConcatSkip(const std::vector<int16_t>& skip, int skip_channels, Params skip_params,
                const std::vector<int16_t>& up, int up_channels, Params up_params, int positions,
                Params target, std::vector<int16_t>& out) {
  ConcatUnetSkip(skip.data(), up.data(), out.data(), skip_channels, up_channels, positions,
                 skip_params.zero_point, up_params.zero_point, target.zero_point, kSkipOffset,
                 skip_params.scale, up_params.scale, target.scale);
}

}  // namespace

bool SpectralUnetNet::Bind() {
  weights_ = UnetWeightsFor(mode_);
  shapes_ = UnetShapesFor(mode_);
  if (!weights_ || !shapes_) return false;
  // A refused allocation, in a builder or a resize, ends in Release, so a failed Bind leaves no
  // half-built net.
  try {
    input_conv_ = BuildFloatConvBn(weights_->input, *shape(kUnetInputShape));
    output_conv_ = BuildFloatConvBn(weights_->output, *shape(kUnetOutputShape));
    if (!input_conv_ || !output_conv_) {
      Release();
      return false;
    }
    for (int k = 0; k < kUnetQuantLayers; ++k) {
      layers_[k] = BuildLayer(weights_->layers[k], *shape(UnetQuantShapeIndex(k)));
    }
    input_conv_out_.resize(kInputChannels * kInputRow);
    output_in_.resize(kOutputChannels * kOutputRow);
    mask_.resize(2 * kMaskBins);
    // One row of 64 channels per position, 4 x 64 = 256 values, without pads because the GRU takes
    // each position by itself.
    gru_input_.resize(kBottleneckPositions * kBottleneckChannels);
    gru_state_.resize(kBottleneckPositions * kBottleneckChannels);
    bottleneck_codes_.resize(kBottleneckPositions * kBottleneckChannels);
    scratch_a_.resize(kScratchCodes);
    scratch_b_.resize(kScratchCodes);
    // [positions with pads][channels], as the buffer table of the network has them.
    enc128_out_.resize(131 * 8);
    // One pad before the positions and two after them, which the next 5-tap layer of stride 2 uses
    // up: (67 - 5) / 2 + 1 = 32.
    enc64_out_.resize(67 * 16);
    enc32_out_.resize(35 * 32);
    enc16_out_.resize(19 * 64);
    pointwise_out_.resize(11 * 64);
    // The mixes up to 64 positions have one pad at each end, 4 + 2 = 6; the last has two behind, 1
    // + 128 + 2 = 131.
    mix4_out_.resize(6 * 32);
    mix8_out_.resize(10 * 32);
    mix16_out_.resize(18 * 32);
    mix32_out_.resize(34 * 32);
    mix64_out_.resize(66 * 32);
    mix128_out_.resize(131 * 16);
  } catch (const std::bad_alloc&) {
    Release();
    return false;
  }
  return true;
}

// Needs a successful Bind, since the fill below reads the parameters of the layers. Calling it
// again starts a new stream with the same weights.
void SpectralUnetNet::Init() {
  installed_build_ = InstallUnetKernels(cpu_level_);
  // Clearing gru_state_ drops what earlier frames left in the recurrence. The zeros also go into
  // the pads of the float rows input_conv_out_ and output_in_.
  for (auto* floats : {&input_conv_out_, &output_in_, &mask_, &gru_input_, &gru_state_}) {
    std::fill(floats->begin(), floats->end(), 0.0f);
  }
  // Each padded tensor holds the input zero point of the layer that reads it.
  const std::array<std::pair<std::vector<int16_t>*, int>, 11> padded = {{{&enc128_out_, 1},
                                                                         {&enc64_out_, 2},
                                                                         {&enc32_out_, 3},
                                                                         {&enc16_out_, 4},
                                                                         {&pointwise_out_, 6},
                                                                         {&mix4_out_, 8},
                                                                         {&mix8_out_, 10},
                                                                         {&mix16_out_, 12},
                                                                         {&mix32_out_, 14},
                                                                         {&mix64_out_, 16},
                                                                         {&mix128_out_, 18}}};
  // A zero point is the code of the real value 0, so pads filled with it add nothing to a
  // convolution at the edges. Forward has no such fill of its own.
  for (const auto& [codes, reader] : padded) {
    std::fill(codes->begin(), codes->end(), ConvInput(layer(reader)).zero_point);
  }
}

void SpectralUnetNet::Forward(float* planes, float* masked_out, float* aux_out) {
  const UnetKernelTable& kernels = UnetKernels();
  // Compression comes first, as both the network and ApplyMask work on the compressed planes of
  // frame 0.
  kernels.CompressInput(planes, kUnetPlanes, kUnetPlaneStride, mode_);
  // Mode 0 convolves over three frames of history, the other modes over the current one alone.
  auto& input_conv = mode_ == 0 ? kernels.InputConv3Frame : kernels.InputConv1Frame;
  input_conv(planes, input_conv_out_.data(), input_conv_.get(), shape(kUnetInputShape), kInputRow,
             kUnetBinOffset);
  const Params input = ConvInput(layer(0));
  QuantizeUnetInput(input_conv_out_.data(), scratch_b_.data(), kInputChannels, kInputRow,
                    input.zero_point, input.scale);
  EncodeAndRecur();
  Decode();
  const Params last = ActivationOutput(layer(18));
  DequantizeUnetOutput(scratch_b_.data(), output_in_.data(), kOutputChannels, kOutputPositions,
                       last.zero_point, kOutputPad, kOutputPad, last.scale);
  kernels.OutputConv(output_in_.data(), mask_.data(), output_conv_.get(), shape(kUnetOutputShape));
  // Planes 2 and 3 of frame 0 are the two parts of the second spectrum, with bin 0 at floats 2 x
  // 260 + 1 = 521 and 781. The mask rows lie one after the other, 257 floats each.
  kernels.ApplyMask(planes + 2 * kUnetPlaneStride + kUnetBinOffset,
                    planes + 3 * kUnetPlaneStride + kUnetBinOffset, masked_out, mask_.data(),
                    mask_.data() + kMaskBins, aux_out, mode_);
}

void SpectralUnetNet::EncodeAndRecur() {
  const UnetKernelTable& k = UnetKernels();
  const auto conv = [&](int i) { return &layer(i).conv; };
  const auto act = [&](int i) { return layer(i).activation.get(); };
  k.EncoderConv128(scratch_b_.data(), enc128_out_.data(), conv(0), act(0), kSkipOffset);
  k.EncoderConv64(enc128_out_.data(), enc64_out_.data(), conv(1), act(1), kSkipOffset);
  k.EncoderConv32(enc64_out_.data(), enc32_out_.data(), conv(2), act(2), kSkipOffset);
  k.EncoderConv16(enc32_out_.data(), enc16_out_.data(), conv(3), layer(3).batch_norm.get(), act(3),
                  kSkipOffset);
  // Takes no pad offset, since the pointwise layer that reads the result has a single tap and
  // needs no neighbours.
  k.EncoderConv8(enc16_out_.data(), scratch_a_.data(), conv(4), act(4));
  // Without an activation the codes stay on the convolution's own output scale, which is why
  // Decode describes this skip by ConvOutput.
  k.EncoderPointwise8(scratch_a_.data(), pointwise_out_.data(), conv(5), nullptr, kSkipOffset);
  k.EncoderConv4(pointwise_out_.data(), bottleneck_codes_.data(), conv(6), act(6), 0);

  const Params bottleneck = ActivationOutput(layer(6));
  DequantizeUnetBottleneck(bottleneck_codes_.data(), gru_input_.data(), kBottleneckChannels,
                           kBottleneckPositions, bottleneck.zero_point, bottleneck.scale);
  // The positions share the weights, but each keeps its own 64 state values, position 3 those from
  // 192 to 255, and the step updates them in place.
  for (int p = 0; p < kBottleneckPositions; ++p) {
    k.BottleneckGruStep(gru_input_.data() + p * kBottleneckChannels,
                        gru_state_.data() + p * kBottleneckChannels, weights_->gru.data(),
                        shape(kUnetGruShape));
  }
  const Params mix = ConvInput(layer(7));
  // State and GRU input go side by side, 64 + 64 = 128 channels per position, as layer 7 takes
  // them. The input thereby also reaches the decoder past the GRU, so gru_input_ must still be
  // intact here.
  QuantizeUnetBottleneck(gru_state_.data(), gru_input_.data(), scratch_a_.data(),
                         kBottleneckChannels, kBottleneckChannels, kBottleneckPositions,
                         mix.zero_point, mix.scale);
}

void SpectralUnetNet::Decode() {
  const UnetKernelTable& k = UnetKernels();
  const auto conv = [&](int i) { return &layer(i).conv; };
  const auto act = [&](int i) { return layer(i).activation.get(); };
  const auto norm = [&](int i) { return layer(i).batch_norm.get(); };
  // Joins scratch_b_, where the up-convolution of layer `up` has just written, with the encoder
  // output of the same resolution, into scratch_a_ for layer `target`. The next stage overwrites
  // both scratch buffers, so the order of up-convolution, skip and mix must stay.
  const auto skip = [&](const std::vector<int16_t>& from, int channels, Params params, int up,
                        int up_channels, int positions, int target) {
    ConcatSkip(from, channels, params, scratch_b_, up_channels, ActivationOutput(layer(up)),
               positions, ConvInput(layer(target)), scratch_a_);
  };
  k.DecoderMix4(scratch_a_.data(), mix4_out_.data(), conv(7), act(7), kSkipOffset);
  k.DecoderUpConv8(mix4_out_.data(), scratch_b_.data(), conv(8), act(8));
  skip(pointwise_out_, 64, ConvOutput(layer(5)), 8, 64, 8, 9);
  k.DecoderMix8(scratch_a_.data(), mix8_out_.data(), conv(9), act(9), kSkipOffset);
  k.DecoderUpConv16(mix8_out_.data(), scratch_b_.data(), conv(10), norm(10), act(10));
  skip(enc16_out_, 64, ActivationOutput(layer(3)), 10, 32, 16, 11);
  k.DecoderMix16(scratch_a_.data(), mix16_out_.data(), conv(11), act(11), kSkipOffset);
  k.DecoderUpConv32(mix16_out_.data(), scratch_b_.data(), conv(12), act(12));
  skip(enc32_out_, 32, ActivationOutput(layer(2)), 12, 32, 32, 13);
  k.DecoderMix32(scratch_a_.data(), mix32_out_.data(), conv(13), act(13), kSkipOffset);
  k.DecoderUpConv64(mix32_out_.data(), scratch_b_.data(), conv(14), norm(14), act(14));
  skip(enc64_out_, 16, ActivationOutput(layer(1)), 14, 32, 64, 15);
  k.DecoderMix64(scratch_a_.data(), mix64_out_.data(), conv(15), act(15), kSkipOffset);
  k.DecoderUpConv128(mix64_out_.data(), scratch_b_.data(), conv(16), act(16));
  skip(enc128_out_, 8, ActivationOutput(layer(0)), 16, 16, 128, 17);
  k.DecoderMix128(scratch_a_.data(), mix128_out_.data(), conv(17), act(17), kSkipOffset);
  // Ends at 255 positions instead of 256, in scratch_b_, where Forward dequantizes them.
  k.DecoderUpConv255(mix128_out_.data(), scratch_b_.data(), conv(18), act(18));
}

// Works on a net that is bound, half bound or already released, since resetting a null pointer
// does nothing. The layer records are gone afterwards, so Init and Forward need a new Bind first;
// weights_ and shapes_ may stay, as they point to constants.
void SpectralUnetNet::Release() {
  input_conv_.reset();
  output_conv_.reset();
  for (auto& layer : layers_) layer.reset();
  for (auto* floats : {&input_conv_out_, &output_in_, &mask_, &gru_input_, &gru_state_}) {
    *floats = {};
  }
  for (auto* codes : {&scratch_a_, &scratch_b_, &bottleneck_codes_, &enc128_out_, &enc64_out_,
                      &enc32_out_, &enc16_out_, &pointwise_out_, &mix4_out_, &mix8_out_,
                      &mix16_out_, &mix32_out_, &mix64_out_, &mix128_out_}) {
    *codes = {};
  }
}

}  // namespace quorvelex
