#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// Shared by the node benchmarks: every benchmark renders blocks of one size at 48 kHz and reports
// through reportBlock; main (NodesBenchMain.cpp) prints a summary against the real-time budget and
// against the baseline benchmark.
namespace vorn::bench
{
inline constexpr double benchSampleRate = 48000.0;
inline constexpr const char* baselineName = "BM_Baseline_BlockCopy";

// Call after the timing loop: samples = iterations x blockSamples.
inline void reportBlock (benchmark::State& state, int blockSamples)
{
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSamples);
    state.counters["block"] = blockSamples;
}
} // namespace vorn::bench
