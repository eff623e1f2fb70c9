/*
 * Hands the statistics, reset and state-index calls on to the network that `model()` gives;
 * without one, each call does nothing and still returns 0, so the result alone does not tell a
 * caller which case it met.
 */
#include "denoise/presenter/denoise_calculate_presenter.h"

namespace quorvelex::webrtc {

int32_t DenoiseCalculatePresenter::GetStatistics(int32_t* level_indices, int32_t* means_x10,
                                                 int32_t* weights_x100, int32_t* variances_x10) {
  if (const PresenterModel* network = model()) {
    network->decisions().GetStatistics(level_indices, means_x10, weights_x100, variances_x10);
  }
  return 0;
}

int32_t DenoiseCalculatePresenter::ResetState() {
  if (PresenterModel* network = model()) network->ResetState();
  return 0;
}

uint32_t DenoiseCalculatePresenter::GetStateIndex() {
  const PresenterModel* network = model();
  return network == nullptr ? 0 : static_cast<uint32_t>(network->decisions().state_index());
}

}  // namespace quorvelex::webrtc
