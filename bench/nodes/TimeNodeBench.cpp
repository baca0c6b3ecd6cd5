// CPU and memory of "corvaTime" in each playback mode (wait, loop back, ping-pong, free), with the
// single read head and with grains, at block 512 and 48 kHz over a 2 s loop of four sections
// with speed and pitch ramps and a reversed section. The summary (NodesBenchMain.cpp) puts the
// ns per sample against the real-time budget (that is, the CPU share of one second of audio) and
// against the block-copy baseline; "MB" is the heap the node holds.
#include "nodes/TimeNode.h"
#include "bench/nodes/NodesBench.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace
{
constexpr float sampleRate = static_cast<float> (vorn::bench::benchSampleRate);
constexpr int blockSize = vorn::bench::benchBlockSize;

elem::js::Value fourSections()
{
    elem::js::Array list;
    const double widths[] = { 0.25, 0.25, 0.25, 0.25 };
    const double stretchFrom[] = { 0.5, 0.25, 1.0, 0.4 };
    const double stretchTo[] = { 0.5, 0.75, 0.5, 0.9 };
    const double pitch[] = { 0.5, 0.6, 0.45, 0.5 };
    const double target[] = { 0, 0, 1, 2 };
    const bool reverse[] = { false, false, true, false };
    for (int k = 0; k < 4; ++k)
    {
        elem::js::Object o;
        o["width"] = widths[k];
        o["stretch"] = elem::js::Array { stretchFrom[k], stretchTo[k] };
        o["pitch"] = elem::js::Array { pitch[k], pitch[k] + 0.02 };
        o["target"] = target[k];
        o["reverse"] = reverse[k];
        list.push_back (std::move (o));
    }
    return list;
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_Time (benchmark::State& state)
{
    const auto mode = static_cast<float> (state.range (0));
    const auto voiceMode = static_cast<float> (state.range (1));

    const std::size_t before = heapInUse();
    auto node = std::make_unique<TimeNode> (1, sampleRate, blockSize);
    const std::size_t held = heapInUse() - before;
    node->setProperty ("stretchSections", fourSections());
    node->setProperty ("numPixels", elem::js::Value (512));

    vorn::bench::BenchBlock block (TimeNode::numInputs, 1);
    block.noise (0);
    block.set (1, 0.5f);      // speed 1 times each section's ramp
    block.set (2, mode);
    block.set (3, voiceMode);
    block.set (4, 0.4268f);   // 2 s
    block.set (5, 0.3f);      // 45.7 ms grains
    block.set (6, 70.0f);
    block.set (10, 1.0f);     // declick on

    const auto render = [&] {
        block.run (*node);
        block.host.timeInSamples += blockSize;
    };
    for (int warm = 0; warm < 200; ++warm)
        render();
    for (auto _ : state)
        render();

    vorn::bench::reportBlock (state, blockSize);
    state.counters["MB"] = static_cast<double> (held) / (1024.0 * 1024.0);
    state.counters["MB_expected"] = static_cast<double> (node->getStorageBytes()) / (1024.0 * 1024.0);
    state.SetLabel (std::string (mode == 0 ? "wait" : mode == 1 ? "loop back" : mode == 2 ? "ping-pong" : "free")
                    + (voiceMode == 0 ? ", head" : ", grains"));
}
} // namespace

BENCHMARK (BM_Time)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->ArgNames ({ "mode", "voices" });
