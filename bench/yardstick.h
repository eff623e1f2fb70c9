// Times are reported in yardsticks: the CPU time that WebRTC's classic noise suppressor (16 kHz,
// level high) takes for one 10 ms frame in the same run. That carries over between machines.
#pragma once

#include <benchmark/benchmark.h>

namespace quorvelex::bench {

// The CPU time of all threads of the process.
double CpuSeconds();

// The CPU seconds of one yardstick in this run.
double YardstickSeconds();

// Sets the counter "yardsticks" to the mean cost of an iteration.
void ReportYardsticks(benchmark::State& state, double cpu_seconds);

// Runs `step` once per iteration, and reports its cost on all threads together.
template <class Step>
void MeasureInYardsticks(benchmark::State& state, Step&& step) {
  const double start = CpuSeconds();
  for (auto _ : state) step();
  ReportYardsticks(state, CpuSeconds() - start);
}

}  // namespace quorvelex::bench
