// How a network's kernel table picks its build for the processor.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "platform/cpu_features.h"

namespace quorvelex {

// One build of a network's kernels: the instruction set that it needs, and what fills the table.
template <class Table>
struct KernelBuild {
  CpuFeatureBit needs;
  void (*install)(Table&);
};

// Whether installing a table says which build it took.
enum class BuildBanner {
  kSilent,
  // "AVX model initialized!" or "SSE2 model initialized!" on standard output as the AVX or SSE2
  // build goes in, and standard output flushed once the table is full, whichever build it took.
  kPrinted,
};

// Fills `table` with the first of `builds`, the widest first, whose instruction set `level`
// allows, or else with `plain`.
template <class Table>
void InstallWidestBuild(CpuFeatureLevel level, Table& table,
                        std::initializer_list<KernelBuild<Table>> builds,
                        std::type_identity_t<void (*)(Table&)> plain,
                        BuildBanner banner = BuildBanner::kSilent) {
  void (*install)(Table&) = plain;
  for (const KernelBuild<Table>& build : builds) {
    if (!HasFeature(level, build.needs)) continue;
    if (banner == BuildBanner::kPrinted) {
      if (build.needs == CpuFeatureBit::Avx) std::puts("AVX model initialized!");
      if (build.needs == CpuFeatureBit::Sse2) std::puts("SSE2 model initialized!");
    }
    install = build.install;
    break;
  }
  install(table);
  if (banner == BuildBanner::kPrinted) std::fflush(stdout);
}

}  // namespace quorvelex
