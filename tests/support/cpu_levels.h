#pragma once

#include <string>

#include <gtest/gtest.h>

#include "quorvelex/cpu_feature_level.h"

namespace quorvelex::test {

inline bool ProcessorHas(CpuFeatureLevel level) {
  if (level == CpuFeatureLevel::Avx2) return __builtin_cpu_supports("avx2");
  if (level == CpuFeatureLevel::Avx) return __builtin_cpu_supports("avx");
  return level != CpuFeatureLevel::Sse41 || __builtin_cpu_supports("sse4.1");
}

// A test that runs once for each build of a network, and is skipped where this processor lacks one:
//
//   INSTANTIATE_TEST_SUITE_P(, MyTest, testing::Values(CpuFeatureLevel::None, ...), LevelName);
class BuildTest : public testing::TestWithParam<CpuFeatureLevel> {
 protected:
  void SetUp() override {
    if (!ProcessorHas(GetParam())) GTEST_SKIP();
  }
};

inline std::string LevelName(const testing::TestParamInfo<CpuFeatureLevel>& info) {
  return "Level" + std::to_string(static_cast<uint32_t>(info.param));
}

}  // namespace quorvelex::test
