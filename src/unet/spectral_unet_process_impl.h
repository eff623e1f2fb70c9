// Module kind 11: the spectral U-Net on the caller's thread, with the history of its input planes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quorvelex/spectral_unet.h"
#include "unet/spectral_unet_net.h"

namespace quorvelex {

class SpectralUnetProcessImpl final : public ISpectralUnet {
 public:
  // With the level of this processor.
  SpectralUnetProcessImpl();
  explicit SpectralUnetProcessImpl(uint32_t cpu_level) : cpu_level_(cpu_level) {}

  bool Init(SpectralUnetMode mode, uint32_t* mode_out, uint32_t* level_out) override;
  bool Release() override;
  int32_t Process(const SpectralUnetIo* io) override;
  int32_t Reserved() override { return 0; }
  bool IsReady() override { return ready_; }

 private:
  bool Build(SpectralUnetMode mode);
  void CopyIn(const SpectralUnetIo& io);

  uint32_t processed_frames_ = 0;
  bool ready_ = false;
  uint32_t cpu_level_;
  SpectralUnetMode mode_ = 0;
  SpectralUnetMode built_mode_ = 0;
  std::unique_ptr<SpectralUnetNet> unet_;
  // frame_depth_ frames of kUnetFrameFloats: the current one first, then older ones.
  std::vector<float> planes_;
  int frame_depth_ = 1;
};

}  // namespace quorvelex
