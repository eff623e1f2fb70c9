// Takes codes from one tensor's parameters to another's.
#pragma once

#include <cstdint>

#include "kernels/layers/quant_tensor.h"
#include "kernels/layers/rounding.h"

namespace quorvelex {

// The code of `to` nearest the real value of a code q of `from`: q * ratio - offset, rounded by a
// tie rule (see rounding.h), plus the target's zero point, with ratio = from.scale / to.scale and
// offset = from.zero_point * ratio, all in single precision. Nothing clamps.
struct CodeRescale {
  CodeRescale(QuantParams from, QuantParams to)
      : ratio(from.scale / to.scale),
        offset(static_cast<float>(from.zero_point) * ratio),
        zero_point(to.zero_point) {}

  template <class Lanes, class TieRule>
  QUORVELEX_INLINE typename Lanes::Int Apply(typename Lanes::Int codes) const {
    const auto steps = TieRule::template Round<Lanes>(Lanes::ToFloat(codes) * ratio - offset);
    return Lanes::AddInt(steps, Lanes::SplatInt(zero_point));
  }

  float ratio;
  float offset;
  int32_t zero_point;
};

}  // namespace quorvelex
