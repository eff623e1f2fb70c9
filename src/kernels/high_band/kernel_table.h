#pragma once

#include "kernels/quantize/slot_groups.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The layers of the standard 8-bit upper-band network, high_band::kStandard.
struct HighBandKernelTable : HighBandKernels<Codes8> {};

// Fills the process-wide table with the AVX2, SSE4.1 or plain build, and returns it. A processor
// with AVX but not AVX2 gets the SSE4.1 build.
const HighBandKernelTable& InstallHighBandKernels(CpuFeatureLevel level);

void InstallHighBandKernelsSse41(HighBandKernelTable& table);
void InstallHighBandKernelsAvx2(HighBandKernelTable& table);

}  // namespace quorvelex
