// cpu-level-probe [sse3|sse41|avx|avx2]: prints the processor's CpuFeatureLevel as the library
// detects it. With an instruction set, it then runs one instruction of that set, so a processor
// without it ends the probe with SIGILL.
//
// scripts/run-kinds uses it to show that each emulated processor is the one it means to be: that
// the library sees the level it should, and that the emulator refuses what that processor lacks.
// The instructions are written as assembly, so this file needs no wide compiler flag.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/cpu_features.h"

namespace {

void Run(std::string_view set) {
  if (set == "sse3") {
    asm volatile("haddps %%xmm0, %%xmm0" ::: "xmm0");
  } else if (set == "sse41") {
    asm volatile("pmulld %%xmm0, %%xmm0" ::: "xmm0");
  } else if (set == "avx") {
    asm volatile("vaddps %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
  } else if (set == "avx2") {
    asm volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
  } else {
    std::fprintf(stderr, "cpu-level-probe: no instruction set %.*s\n", int(set.size()), set.data());
    std::exit(2);
  }
  std::printf("ran %.*s\n", int(set.size()), set.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("level %u\n", static_cast<uint32_t>(quorvelex::DetectCpuFeatureLevel()));
  std::fflush(stdout);
  if (argc > 1) Run(argv[1]);
  return 0;
}
