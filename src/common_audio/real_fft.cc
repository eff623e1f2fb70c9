#include "common_audio/real_fft.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "common_audio/fft_butterflies.h"
#include "platform/cpu_features.h"

namespace quorvelex {
namespace {

constinit RealFftKernelTable kernels;

bool IsSupportedSize(int n) { return n == 128 || n == 256 || n == 512 || n == 1024; }

// Transforms of four complex values, which need no twiddles. Each lane takes one.
template <class Lanes>
void FirstStage(int n, float* a) {
  constexpr int kBlock = 8;
  for (float* at = a; at < a + n; at += kBlock * Lanes::kWidth) {
    typename Lanes::Value x[4];
    for (int i = 0; i < 4; ++i) x[i] = Lanes::Gather(at + 2 * i, kBlock);
    const auto sum = x[2] + x[3];
    const auto difference = fft::TimesI<Lanes>(x[2] - x[3]);
    Lanes::Scatter(at, kBlock, (x[0] + x[1]) + sum);
    Lanes::Scatter(at + 2, kBlock, (x[0] - x[1]) + difference);
    Lanes::Scatter(at + 4, kBlock, (x[0] + x[1]) - sum);
    Lanes::Scatter(at + 6, kBlock, (x[0] - x[1]) - difference);
  }
}

template <class Lanes>
void MiddleStage(int n, int q, float* a, const RealFftTables& tables) {
  for (float* block = a; block < a + n; block += 8 * q) {
    for (int k = 0; k < q; k += Lanes::kWidth) {
      const auto first = Lanes::Load(block + 2 * k);
      const auto second =
          fft::Rotate<Lanes>(Lanes::Load(block + 2 * (q + k)), tables.powers[1], q + k);
      fft::JoinQuarters<Lanes>(block, q, k, first + second, first - second, tables);
    }
  }
}

template <class Lanes>
void ComplexForward(int n, float* a, const RealFftTables& tables) {
  kernels.FirstStage(n, a);
  int q = 4;
  for (; 8 * q <= n; q *= 4) kernels.MiddleStage(n, q, a, tables);
  if (2 * q == n) return;

  // Two halves are left.
  for (int k = 0; k < q; k += Lanes::kWidth) {
    const auto first = Lanes::Load(a + 2 * k);
    const auto second = fft::Rotate<Lanes>(Lanes::Load(a + 2 * (q + k)), tables.powers[1], q + k);
    Lanes::Store(a + 2 * k, first + second);
    Lanes::Store(a + 2 * (q + k), first - second);
  }
}

// The input is already conjugated, so the inverse is the conjugate of the forward transform.
template <class Lanes>
void ComplexInverse(int n, float* a, const RealFftTables& tables) {
  ComplexForward<Lanes>(n, a, tables);
  for (float* at = a; at < a + n; at += 2 * Lanes::kWidth) {
    Lanes::Store(at, fft::Conjugate<Lanes>(Lanes::Load(at)));
  }
}

template <class Lanes>
void Install() {
  kernels.FirstStage = FirstStage<Lanes>;
  kernels.MiddleStage = MiddleStage<Lanes>;
  kernels.ComplexForward = ComplexForward<Lanes>;
  kernels.PostForward = fft::Untangle<Lanes, false>;
  kernels.PreInverse = fft::Untangle<Lanes, true>;
  kernels.ComplexInverse = ComplexInverse<Lanes>;
}

void FillTwiddles(int n, int power, RealFftTables::Twiddles& twiddles) {
  for (int q = 1; q <= n / 4; q *= 2) {
    for (int k = 0; k < q; ++k) {
      const double angle = 2 * std::numbers::pi * k * power / (4 * q);
      const int at = 2 * (q + k);
      twiddles.cos[at] = twiddles.cos[at + 1] = static_cast<float>(std::cos(angle));
      twiddles.sin[at + 1] = static_cast<float>(std::sin(angle));
      twiddles.sin[at] = -twiddles.sin[at + 1];
    }
  }
}

void FillSwaps(int count, RealFftTables& tables) {
  tables.swap_count = 0;
  for (int i = 0; i < count; ++i) {
    int reversed = 0;
    for (int bit = 1; bit < count; bit *= 2) reversed = 2 * reversed + ((i & bit) != 0);
    if (i < reversed) {
      tables.swaps[tables.swap_count++] = {static_cast<uint16_t>(i),
                                           static_cast<uint16_t>(reversed)};
    }
  }
}

}  // namespace

void InstallRealFftKernels(CpuFeatureLevel level) {
  HasFeature(level, CpuFeatureBit::Sse2) ? Install<fft::TwoComplex>() : Install<fft::OneComplex>();
}

void InitRealFft(int n, RealFftTables& tables) {
  InstallRealFftKernels(DetectCpuFeatureLevel());
  if (!IsSupportedSize(n)) return;
  for (int p = 0; p < 3; ++p) FillTwiddles(n, p + 1, tables.powers[p]);
  FillSwaps(n / 2, tables);
}

void RealFftTransform(int n, int direction, float* a, const RealFftTables& tables) {
  if (!IsSupportedSize(n)) return;
  if (direction >= 0) {
    RealFftBitReverse(a, tables);
    kernels.ComplexForward(n, a, tables);
    kernels.PostForward(n, a, tables);
  } else {
    kernels.PreInverse(n, a, tables);
    RealFftBitReverse(a, tables);
    kernels.ComplexInverse(n, a, tables);
  }
}

void RealFftBitReverse(float* a, const RealFftTables& tables) {
  for (int s = 0; s < tables.swap_count; ++s) {
    float* first = a + 2 * tables.swaps[s][0];
    float* second = a + 2 * tables.swaps[s][1];
    float held[2];
    std::memcpy(held, first, sizeof(held));
    std::memcpy(first, second, sizeof(held));
    std::memcpy(second, held, sizeof(held));
  }
}

}  // namespace quorvelex
