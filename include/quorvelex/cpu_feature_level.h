#pragma once

#include <cstdint>

namespace quorvelex {

// The instruction sets that a module may use. Each level includes those below it.
//
// A host may pass a lower level than the processor's to force a narrower build; bits that the
// processor lacks are ignored. A network's build is process-wide: its latest `Init` chooses for all
// of its instances.
enum class CpuFeatureLevel : uint32_t { None = 0, Sse2 = 1, Sse41 = 7, Avx = 31, Avx2 = 63 };

// The bits of a level that the library tests.
enum class CpuFeatureBit : uint32_t { Sse2 = 1, Sse41 = 4, Avx = 16, Avx2 = 32 };

}  // namespace quorvelex
