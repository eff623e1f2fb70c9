// The in-place discrete Fourier transform of 128, 256, 512 or 1024 real values.
//
// A spectrum is packed into the n values that it replaces:
//   a[0]      = sum of x[j]                     a[1]          = sum of x[j] (-1)^j
//   a[2k]     = sum of x[j] cos(2 pi j k / n)   a[2k + 1]     = sum of x[j] sin(2 pi j k / n)
// so the imaginary parts have the opposite sign of the usual transform's. The inverse is unscaled:
// it returns n / 2 times the signal.
#pragma once

#include <array>
#include <cstdint>

#include "kernels/kernel_slot.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// Read-only once filled, so any number of transforms may share one.
struct RealFftTables {
  static constexpr int kMaxSize = 1024;

  // Complex factors, with each part doubled so that a multiplication needs one shuffle:
  // (cos, cos) and (-sin, sin).
  struct Twiddles {
    std::array<float, kMaxSize> cos;
    std::array<float, kMaxSize> sin;
  };

  // For every power of two q, entry q + k of powers[p] is e^(2 pi i k (p + 1) / 4q), with k < q.
  std::array<Twiddles, 3> powers;
  // The pairs of complex values that trade places in the bit reversal.
  std::array<std::array<uint16_t, 2>, kMaxSize / 4> swaps;
  int swap_count;
};

// The steps of the transform, each taking (n, a, tables). The real values are transformed as n / 2
// complex ones, whose result is then untangled.
struct RealFftKernelTable {
  using Step = KernelSlot<int, float*, const RealFftTables&>;

  Step ComplexForward;  // on bit-reversed input
  Step PostForward;
  Step PreInverse;
  Step ComplexInverse;  // on bit-reversed input
  KernelSlot<int, float*> FirstStage;
  // (n, q, a, tables): joins transforms of q complex values four at a time.
  KernelSlot<int, int, float*, const RealFftTables&> MiddleStage;
};

// Chooses the plain or the SSE2 steps for the whole process.
void InstallRealFftKernels(CpuFeatureLevel level);

// Installs the steps that suit this processor and fills `tables` for n, if n is a supported size.
void InitRealFft(int n, RealFftTables& tables);

inline constexpr int kFftForward = 1;
inline constexpr int kFftInverse = -1;

// Forward unless `direction` is negative. Leaves `a` alone if n is not a supported size.
void RealFftTransform(int n, int direction, float* a, const RealFftTables& tables);

// Puts the complex values of `a` into bit-reversed order.
void RealFftBitReverse(float* a, const RealFftTables& tables);

}  // namespace quorvelex
