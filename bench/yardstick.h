// Times are reported in yardsticks: the CPU time that WebRTC's classic noise suppressor (16 kHz,
// level high) takes for one 10 ms frame in the same run. That carries over between machines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorvelex::bench {

// The CPU time of all threads of the process.
double CpuSeconds();

// The CPU time of the calling thread.
double ThreadCpuSeconds();

// The bytes that the process's allocator has handed out and not had back.
size_t HeapBytesInUse();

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

// Runs `step` once per iteration, as MeasureInYardsticks does, and also sets "p99": the 99th
// percentile of one iteration's CPU time on the calling thread, in yardsticks. For the modules that
// run on the host's audio thread, whose worst frames matter as much as their mean.
template <class Step>
void MeasureFrames(benchmark::State& state, Step&& step) {
  std::vector<double> own;
  own.reserve(static_cast<size_t>(state.max_iterations));
  const double start = CpuSeconds();
  for (auto _ : state) {
    const double began = ThreadCpuSeconds();
    step();
    own.push_back(ThreadCpuSeconds() - began);
  }
  ReportYardsticks(state, CpuSeconds() - start);
  if (own.empty()) return;
  const auto rank = own.begin() + static_cast<std::ptrdiff_t>(own.size() * 99 / 100);
  std::nth_element(own.begin(), rank, own.end());
  state.counters["p99"] = *rank / YardstickSeconds();
}

// Runs `set_up` (a module's creation and Init), sets "init_ms" to its wall time and "heap_kb" to
// the heap that it leaves in use, and returns what it returns. Tables and weights that the library
// builds once for the whole process are not counted after the first run.
template <class SetUp>
auto MeasureSetUp(benchmark::State& state, SetUp&& set_up) {
  const size_t heap = HeapBytesInUse();
  const auto began = std::chrono::steady_clock::now();
  auto made = set_up();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
  state.counters["init_ms"] = took.count();
  state.counters["heap_kb"] =
      (static_cast<double>(HeapBytesInUse()) - static_cast<double>(heap)) / 1024;
  return made;
}

}  // namespace quorvelex::bench
