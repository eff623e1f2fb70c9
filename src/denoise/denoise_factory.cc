/*
 * Maps a mode number to a newly made network, which the caller must still initialise. Personalised
 * modes are sorted out by bit mask before the switch, so a case added for one of them would not be
 * reached.
 */
#include "denoise/denoise_factory.h"

#include "denoise/denoise_calculate_float.h"
#include "denoise/presenter/denoise_calculate_presenter.h"
#include "denoise/pse/pse_denoise_calculate_wrapper.h"
#include "denoise/quantize/denoise_calculate_quantize.h"
#include "denoise/quantize/denoise_calculate_quantize_auto.h"
#include "light_zero_pai/denoise_calculate_light_zero_pai.h"

namespace quorvelex::webrtc {

std::unique_ptr<IDenoiseCalculate> CreateDenoiseCalculate(DenoiseMode mode) {
  // The mask 0x1A2C0 has bits 6, 7, 9, 13, 15 and 16 set, so these modes share the wrapper, told
  // apart by their inner id.
  if (IsPersonalised(mode)) {
    return std::make_unique<PSEDenoiseCalculateWrapper>(PSEDenoiseCalculateWrapper::InnerId(mode));
  }
  switch (mode) {
    case 0:
      return std::make_unique<DenoiseCalculateFloatNormal>();
    case 2:
      return std::make_unique<DenoiseCalculateFloatHeadset>();
    case 4:
      return std::make_unique<DenoiseCalculateQuantize>();
    case 5:
      return std::make_unique<DenoiseCalculateFloatAggressive>();
    case 10:
    case 11:
    case 12:
    case 14:
      return std::make_unique<DenoiseCalculatePresenter>(mode);
    case 17:
      return std::make_unique<DenoiseCalculateLightZeroPAI>();
    // Modes 1, 3 and 8, for example, end here, as does any number above 17.
    default:
      return std::make_unique<DenoiseCalculateQuantizeAuto>();
  }
}

}  // namespace quorvelex::webrtc
