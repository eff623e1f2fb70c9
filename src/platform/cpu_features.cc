#include "platform/cpu_features.h"

#include <cpuid.h>

namespace quorvelex {
namespace {

// The system must save both the XMM and the YMM registers before AVX can be used.
constexpr uint32_t kWideRegisterState = 0b110;

CpuRegisters ReadCpuRegisters() {
  CpuRegisters registers;
  uint32_t unused[3];
  // Both calls leave their outputs alone if the leaf is above the processor's highest.
  __get_cpuid(1, &unused[0], &unused[1], &registers.leaf1_ecx, &registers.leaf1_edx);
  __get_cpuid_count(7, 0, &unused[0], &registers.leaf7_ebx, &unused[1], &unused[2]);
  if (registers.leaf1_ecx & bit_OSXSAVE) {
    asm volatile("xgetbv" : "=a"(registers.xcr0), "=d"(unused[0]) : "c"(0));
  }
  return registers;
}

}  // namespace

CpuFeatureLevel CpuFeatureLevelOf(const CpuRegisters& registers) {
  if ((registers.xcr0 & kWideRegisterState) == kWideRegisterState) {
    if (registers.leaf7_ebx & bit_AVX2) return CpuFeatureLevel::Avx2;
    if (registers.leaf1_ecx & bit_AVX) return CpuFeatureLevel::Avx;
  }
  if (registers.leaf1_ecx & bit_SSE4_1) return CpuFeatureLevel::Sse41;
  if (registers.leaf1_edx & bit_SSE2) return CpuFeatureLevel::Sse2;
  return CpuFeatureLevel::None;
}

CpuFeatureLevel DetectCpuFeatureLevel() {
  // Asked once: in a virtual machine every CPUID is a trap.
  static const CpuFeatureLevel level = CpuFeatureLevelOf(ReadCpuRegisters());
  return level;
}

bool HasFeature(CpuFeatureLevel level, CpuFeatureBit bit) {
  const auto supported = static_cast<uint32_t>(DetectCpuFeatureLevel());
  return (static_cast<uint32_t>(level) & supported & static_cast<uint32_t>(bit)) != 0;
}

}  // namespace quorvelex
