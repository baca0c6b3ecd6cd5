// ns per sample of the modulation source nodes and the state-variable filter at block 512,
// 48 kHz, at default and worst-case settings (the summary puts them against the real-time budget
// and the block-copy baseline).
#include "nodes/EnvFollowerNode.h"
#include "nodes/HostSyncNode.h"
#include "nodes/LFONode.h"
#include "nodes/ParamNode.h"
#include "nodes/dsp/StateVariableFilter.h"
#include "bench/nodes/NodesBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = vorn::bench::benchBlockSize;

// One output channel.
struct Block : vorn::bench::BenchBlock
{
    explicit Block (size_t numInputs) : BenchBlock (numInputs, 1) {}
};

void finish (benchmark::State& state)
{
    vorn::bench::reportBlock (state, blockSize);
}

void ramp (std::vector<float>& v, float perSample)
{
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float> (i) * perSample;
}

elem::js::Value shape()
{
    elem::js::Array a;
    for (int k = 0; k < 128; ++k)
        a.push_back (elem::js::Object { { "y", std::sin (k * 0.05) * 0.5 + 0.5 } });
    return a;
}

// Baseline: copying one block, the least any node does.
void BM_Baseline_BlockCopy (benchmark::State& state)
{
    std::vector<float> in (blockSize, 0.5f), out (blockSize);
    for (auto _ : state)
    {
        std::copy (in.begin(), in.end(), out.begin());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    finish (state);
}

// arg 0: default (no random blend, no smoothing); 1: worst (random blend, smoothing, a new cycle
// every few samples so a random value is drawn often).
void BM_LFO (benchmark::State& state)
{
    auto node = LFONode::create (1, sampleRate, blockSize);
    elem::SharedResourceMap resources;
    node->setProperty ("points", shape(), resources);
    Block b (5);
    b.set (4, 100.0f);
    const bool worst = state.range (0) == 1;
    ramp (b.in (0), worst ? 0.3f : 1.0f / 48000.0f);
    b.set (2, worst ? 50.0f : 0.0f);
    b.set (3, worst ? 20.0f : 0.0f);
    b.set (1, worst ? 25.0f : 0.0f);
    for (auto _ : state)
        b.run (*node);
    finish (state);
}

// arg 0: free running; 1: synced to a playing host, the division recomputed every sample.
void BM_HostSync (benchmark::State& state)
{
    auto node = HostSyncNode::create (2, sampleRate, blockSize);
    Block b (2);
    const bool worst = state.range (0) == 1;
    b.set (0, worst ? 1.0f : 0.0f);
    ramp (b.in (1), 1.0f / blockSize);
    for (auto _ : state)
    {
        b.host.ppqPosition += 0.02;
        b.run (*node);
    }
    finish (state);
}

void BM_Param (benchmark::State& state)
{
    ParamNode::Readouts readouts (64);
    ParamNode::IndexById ids { { "p", 63 } };
    auto node = ParamNode::create (3, sampleRate, blockSize, readouts, ids);
    node->setProperty ("paramId", elem::js::Value ("p"));
    Block b (0);
    for (auto _ : state)
    {
        readouts[63].store ({ 0.25f, 1 });
        b.run (*node);
    }
    finish (state);
}

// arg 0: steady settings; 1: noise with attack and release changing every sample and a gain
// changing every sample.
void BM_EnvFollower (benchmark::State& state)
{
    auto node = EnvFollowerNode::create (4, sampleRate, blockSize);
    Block b (7);
    const bool worst = state.range (0) == 1;
    uint32_t x = 1;
    for (auto& s : b.in (0))
    {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float> (x) * 2.3283064e-10f * 2.0f - 1.0f;
    }
    b.set (1, 5.0f);
    b.set (2, 100.0f);
    b.set (3, 100.0f);
    b.set (5, 20.0f);
    b.set (6, 20000.0f);
    if (worst)
    {
        ramp (b.in (1), 0.01f);
        ramp (b.in (2), 0.3f);
        ramp (b.in (4), 0.05f);
    }
    for (auto _ : state)
        b.run (*node);
    finish (state);
}

// StateVariableFilter::process per sample (coefficients every sample): arg is the mode.
void BM_StateVariableFilterProcess (benchmark::State& state)
{
    StateVariableFilter f (sampleRate);
    const auto mode = static_cast<StateVariableFilter::Mode> (state.range (0));
    std::vector<float> buf (blockSize);
    ramp (buf, 0.001f);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            buf[static_cast<size_t> (i)] = f.process (mode, buf[static_cast<size_t> (i)], 1000.0f + i, 0.7f, 6.0);
        benchmark::DoNotOptimize (buf.data());
    }
    finish (state);
}
} // namespace

BENCHMARK (BM_Baseline_BlockCopy)->Name (vorn::bench::baselineName);
BENCHMARK (BM_LFO)->ArgName ("worst")->Arg (0)->Arg (1);
BENCHMARK (BM_HostSync)->ArgName ("synced")->Arg (0)->Arg (1);
BENCHMARK (BM_Param);
BENCHMARK (BM_EnvFollower)->ArgName ("worst")->Arg (0)->Arg (1);
BENCHMARK (BM_StateVariableFilterProcess)->ArgName ("mode")->Arg (0)->Arg (6)->Arg (8);
