#include "common_audio/split_radix_fft.h"

#include "common_audio/fft_butterflies.h"

namespace quorvelex {
namespace {

using Lanes = fft::TwoComplex;

// (x0, x1) becomes (x0 + x1, x0 - x1).
Lanes::Value TwoPoint(Lanes::Value x) {
  return _mm_movelh_ps(x, x) + _mm_movehl_ps(x, x) * _mm_setr_ps(1.0f, 1.0f, -1.0f, -1.0f);
}

// Transforms kCount complex values in bit-reversed order: the even ones lie in the first half, and
// those at 4j + 1 and 4j + 3 in the last two quarters.
template <int kCount>
void Transform(float* a, const RealFftTables& tables) {
  if constexpr (kCount == 2) {
    Lanes::Store(a, TwoPoint(Lanes::Gather(a, 2)));
  } else if constexpr (kCount == 4) {
    const Lanes::Value even = TwoPoint(Lanes::Gather(a, 2));
    const Lanes::Value odd = TwoPoint(Lanes::Gather(a + 4, 2));
    const Lanes::Value turned = _mm_shuffle_ps(odd, fft::TimesI<Lanes>(odd), 0b11100100);
    Lanes::Store(a, even + turned);
    Lanes::Store(a + 4, even - turned);
  } else {
    constexpr int kQuarter = kCount / 4;
    Transform<2 * kQuarter>(a, tables);
    Transform<kQuarter>(a + 4 * kQuarter, tables);
    Transform<kQuarter>(a + 6 * kQuarter, tables);
    for (int k = 0; k < kQuarter; k += Lanes::kWidth) {
      fft::JoinQuarters<Lanes>(a, kQuarter, k, Lanes::Load(a + 2 * k),
                               Lanes::Load(a + 2 * (kQuarter + k)), tables);
    }
  }
}

}  // namespace

void SplitRadixRdftForward(std::span<float, kSplitRadixFftSize> a, const RealFftTables& tables) {
  RealFftBitReverse(a.data(), tables);
  Transform<kSplitRadixFftSize / 2>(a.data(), tables);
  fft::Untangle<Lanes, false>(kSplitRadixFftSize, a.data(), tables);
}

}  // namespace quorvelex
