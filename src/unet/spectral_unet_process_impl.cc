/*
 * Feeds the network one frame per call and keeps the input planes of earlier frames for it. Init
 * builds a net for the mode, or keeps the one it has, and clears both its state and the history;
 * only then does Process take frames. Each call writes the new spectra into frame 0, lets Forward
 * compress them there and then moves the history back by one frame.
 */
#include "unet/spectral_unet_process_impl.h"

#include <algorithm>
#include <new>

#include "platform/cpu_features.h"

namespace quorvelex {
namespace {

constexpr int kHistoryFramesOfMode0 = 3;

}  // namespace

SpectralUnetProcessImpl::SpectralUnetProcessImpl()
    : cpu_level_(static_cast<uint32_t>(DetectCpuFeatureLevel())) {}

bool SpectralUnetProcessImpl::Build(SpectralUnetMode mode) {
  // built_mode_ starts at 0 and is also set before a Bind that may fail, so it counts only while
  // unet_ holds a net.
  if (unet_ && built_mode_ == mode) return true;
  if (unet_) {
    unet_->Release();
    unet_.reset();
  }
  built_mode_ = mode;
  auto unet = std::make_unique<SpectralUnetNet>(mode, cpu_level_);
  if (!unet->Bind()) return false;
  unet_ = std::move(unet);
  return true;
}

bool SpectralUnetProcessImpl::Init(SpectralUnetMode mode, uint32_t* mode_out, uint32_t* level_out) {
  ready_ = false;
  mode_ = mode;
  try {
    if (!Build(mode)) {
      Release();
      return false;
    }
    // Runs for a reused net as well, so no recurrent state survives an Init.
    unet_->Init();
    frame_depth_ = mode_ == 0 ? kHistoryFramesOfMode0 : 1;
    planes_.assign(static_cast<size_t>(frame_depth_) * kUnetFrameFloats, 0.0f);
  } catch (const std::bad_alloc&) {
    Release();
    return false;
  }
  if (mode_out) *mode_out = mode_;
  if (level_out) *level_out = cpu_level_;
  return true;
}

bool SpectralUnetProcessImpl::Release() {
  if (unet_) {
    unet_->Release();
    unet_.reset();
  }
  planes_ = {};
  return true;
}

void SpectralUnetProcessImpl::CopyIn(const SpectralUnetIo& io) {
  const float* spectra[] = {io.spectrum0, io.spectrum1, io.spectrum2};
  for (int k = 0; k < 3; ++k) {
    for (int part = 0; part < 2; ++part) {
      const float* from = spectra[k] + part * kSpectralUnetBins;
      // Part 1 of spectrum 1, for example, goes to plane 3, from float 3 x 260 + 1 = 781.
      float* to = planes_.data() + (2 * k + part) * kUnetPlaneStride + kUnetBinOffset;
      std::copy(from, from + kSpectralUnetBins, to);
    }
  }
}

int32_t SpectralUnetProcessImpl::Process(const SpectralUnetIo* io) {
  if (!io || !io->spectrum0 || !io->spectrum1 || !io->spectrum2 || !io->masked_out ||
      !io->aux_out || !io->done || !unet_ || planes_.empty()) {
    return -1;
  }
  ++processed_frames_;
  CopyIn(*io);
  unet_->Forward(planes_.data(), io->masked_out, io->aux_out);
  ready_ = true;
  // The compressed current frame becomes the previous one.
  for (int f = frame_depth_ - 1; f >= 1; --f) {
    // Oldest first: with three frames, 1 moves to 2 before 0 moves to 1; the other order would
    // copy frame 0 into both.
    std::copy_n(planes_.data() + (f - 1) * kUnetFrameFloats, kUnetFrameFloats,
                planes_.data() + f * kUnetFrameFloats);
  }
  *io->done = 1;
  return 0;
}

}  // namespace quorvelex
