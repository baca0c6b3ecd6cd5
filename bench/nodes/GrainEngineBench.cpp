// CPU and memory of "corvaGrains" with about 10, 100 and 1000 grains sounding at once (grains of
// 1 s at 10 and 100 grains a second, and at 1000 a second through density sync at a fast tempo),
// with random spray, size, pitch, pan and reverse and the grain delay on, at block 512 and
// 48 kHz. The summary (NodesBenchMain.cpp) puts the ns per sample against the real-time budget
// (the CPU share of one second of audio) and the block-copy baseline; "grains" is the mean number
// sounding, "MB" the heap the node holds.
#include "nodes/GrainEngineNode.h"
#include "bench/nodes/NodesBench.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>

namespace
{
constexpr float sampleRate = static_cast<float> (vorn::bench::benchSampleRate);
constexpr int blockSize = vorn::bench::benchBlockSize;

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_Grains (benchmark::State& state)
{
    const auto target = static_cast<int> (state.range (0));

    const std::size_t before = heapInUse();
    auto node = std::make_unique<GrainEngineNode> (1, sampleRate, blockSize);
    const std::size_t held = heapInUse() - before;
    node->setProperty ("grainDelayEnabled", elem::js::Value (1));

    vorn::bench::BenchBlock block (GrainEngineNode::numInputs, 1);
    block.noise (0);
    if (target >= 1000)
    {
        block.host.bpm = 2500.0; // 1/24 beat is 48 samples
        block.set (1, 1.0f);
        block.set (18, 1.0f);
    }
    else
    {
        block.set (1, std::sqrt ((static_cast<float> (target) - 2.0f) / 98.0f)); // target grains a second
    }
    block.set (2, 20.0f);   // jitter
    block.set (3, 1.0f);    // 1 s grains
    block.set (4, 30.0f);   // size variation
    block.set (5, 20.0f);   // spray
    block.set (7, 30.0f);   // pitch variation
    block.set (8, 3.0f);    // pattern
    block.set (9, 2.0f);    // hann
    block.set (10, 25.0f);  // reverse chance
    block.set (11, 100.0f); // pan spread
    block.set (12, 0.3f);
    block.set (13, 40.0f);
    block.set (14, 80.0f);
    block.set (15, 9000.0f);
    block.set (16, 60.0f);

    for (int warm = 0; warm < 200; ++warm)
        block.run (*node);
    double grains = 0.0;
    for (auto _ : state)
    {
        block.run (*node);
        grains += node->getGrainCount();
    }

    vorn::bench::reportBlock (state, blockSize);
    state.counters["grains"] = grains / static_cast<double> (state.iterations());
    state.counters["MB"] = static_cast<double> (held) / (1024.0 * 1024.0);
    state.counters["MB_expected"] = static_cast<double> (node->getStorageBytes()) / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (BM_Grains)->Arg (10)->Arg (100)->Arg (1000)->ArgName ("grains");
