#pragma once

#include "graph/GraphNode.h"
#include "tests/nodes/FxNodeRig.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

// Shared by the node benchmarks: every benchmark renders blocks of one size at 48 kHz and reports
// through reportBlock; main (NodesBenchMain.cpp) prints a summary against the real-time budget and
// against the baseline benchmark.
namespace vorn::bench
{
inline constexpr double benchSampleRate = 48000.0;
inline constexpr int benchBlockSize = 512;
inline constexpr const char* baselineName = "BM_Baseline_BlockCopy";

// Call after the timing loop: samples = iterations x blockSamples.
inline void reportBlock (benchmark::State& state, int blockSamples)
{
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSamples);
    state.counters["block"] = blockSamples;
}

// The test rig with benchBlockSize samples per channel and a playing host (120 bpm, 4/4); its
// blocks are always benchBlockSize long, and their output is kept from the optimiser.
class BenchBlock : public vorn::test::FxNodeRig
{
public:
    BenchBlock (std::size_t numInputs, std::size_t numOutputs) : FxNodeRig (numInputs, numOutputs, benchBlockSize)
    {
        host.isPlaying = true;
    }

    // Fills input c with white noise of the given peak, continuing one noise sequence.
    void noise (std::size_t c, float gain = 0.5f) { generator.fill (in (c), benchBlockSize, gain); }

    void run (elem::GraphNode<float>& node)
    {
        FxNodeRig::run (node, benchBlockSize);
        benchmark::DoNotOptimize (out (0)[0]);
        benchmark::ClobberMemory();
    }

private:
    vorn::test::Noise generator;
};
} // namespace vorn::bench
