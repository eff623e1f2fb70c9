#pragma once

#include <cstdint>

#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// What the processor and the operating system say about themselves.
struct CpuRegisters {
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;  // 0 if the processor has no such leaf
  uint32_t xcr0 = 0;       // the register state that the system saves; 0 without OSXSAVE
};

CpuFeatureLevel CpuFeatureLevelOf(const CpuRegisters& registers);

// This processor's level.
CpuFeatureLevel DetectCpuFeatureLevel();

// True if `level` allows the instruction set and this processor can run it.
bool HasFeature(CpuFeatureLevel level, CpuFeatureBit bit);

}  // namespace quorvelex
