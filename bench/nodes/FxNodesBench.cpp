// ns per sample of the chorus, the metering and the mixing nodes at block 512, 48 kHz, at default
// and worst-case settings (the summary puts them against the real-time budget and the block-copy
// baseline registered in ModulationNodesBench.cpp).
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/DoNothingNode.h"
#include "nodes/FmaNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/SpectrumNode.h"
#include "bench/nodes/NodesBench.h"
#include "graph/nodes/BinaryReducingNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = vorn::bench::benchBlockSize;

using FxBlock = vorn::bench::BenchBlock;

template <typename Node>
void renderLoop (benchmark::State& state, Node& node, FxBlock& block)
{
    for (int warm = 0; warm < 8; ++warm)
        block.run (node);
    for (auto _ : state)
        block.run (node);
    vorn::bench::reportBlock (state, blockSize);
}

// A node with noise on its first numNoisy inputs and 0 on the others.
template <typename Node>
void renderNoise (benchmark::State& state, std::size_t numInputs, std::size_t numOutputs, std::size_t numNoisy)
{
    Node node (1, sampleRate, blockSize);
    FxBlock block (numInputs, numOutputs);
    for (std::size_t c = 0; c < numNoisy; ++c)
        block.noise (c);
    renderLoop (state, node, block);
}

// Chorus inputs: 2 all-pass amount, 3 spread, 4 feedback, 5 length, 6 smoothing (ms),
// 7 modulation, 8 depth, 9 dispersion, 10 dispersion Hz, 11 resonance, 12 mix.
void setChorus (FxBlock& block, bool worst)
{
    const float defaults[] = { 0.5f, 50, 50, 50, 50, 50, 50, 0, 1000, 50, 50 };
    const float worstCase[] = { 1.0f, 100, 100, 100, 0, 100, 100, 1, 20000, 100, 100 };
    for (int k = 0; k < 11; ++k)
        block.set (static_cast<std::size_t> (2 + k), worst ? worstCase[k] : defaults[k]);
    block.noise (0);
    block.noise (1);
}

void BM_Chorus_Default (benchmark::State& state)
{
    ChorusNode node (1, sampleRate, blockSize);
    FxBlock block (13, 2);
    setChorus (block, false);
    renderLoop (state, node, block);
}

// Dispersion on (two 32-stage chains and two bells per sample) with every control at its maximum.
void BM_Chorus_WorstCase (benchmark::State& state)
{
    ChorusNode node (1, sampleRate, blockSize);
    FxBlock block (13, 2);
    setChorus (block, true);
    renderLoop (state, node, block);
}

void BM_Spectrum_Process (benchmark::State& state)
{
    SpectrumNode node (1, sampleRate, blockSize);
    FxBlock block (1, 1);
    block.noise (0);
    for (auto _ : state)
    {
        block.run (node);
        // Drain now and then, as the 33 ms timer would (outside the timing).
        state.PauseTiming();
        elem::NodeEventCallback ignore = [] (std::string const&, elem::js::Value) {};
        node.processEvents (ignore);
        state.ResumeTiming();
    }
    vorn::bench::reportBlock (state, blockSize);
}

// Message-thread cost of one "spectrum" event: 60 ms of audio through the 8192-point transform
// into 2048 pixels; reported per analysed sample.
void BM_Spectrum_EventWorstCase (benchmark::State& state)
{
    constexpr int sixtyMs = 2880;
    SpectrumNode node (1, sampleRate, sixtyMs);
    node.setProperty ("numPixels", elem::js::Value (2048));
    std::vector<float> audio (sixtyMs, 0.0f), out (sixtyMs);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float> ((i * 7919) % 1000) / 1000.0f - 0.5f;
    const float* in = audio.data();
    float* o = out.data();
    elem::BlockContext<float> ctx;
    ctx.inputData = &in;
    ctx.numInputChannels = 1;
    ctx.outputData = &o;
    ctx.numOutputChannels = 1;
    ctx.numSamples = sixtyMs;
    elem::NodeEventCallback ignore = [] (std::string const&, elem::js::Value) {};
    for (auto _ : state)
    {
        state.PauseTiming();
        node.process (ctx);
        state.ResumeTiming();
        node.processEvents (ignore);
    }
    vorn::bench::reportBlock (state, sixtyMs);
}

void BM_Meter_OneInput (benchmark::State& state)
{
    CorvaMeterNode node (1, sampleRate, blockSize);
    node.setProperty ("rate", elem::js::Value (30));
    FxBlock block (1, 1);
    block.noise (0);
    renderLoop (state, node, block);
}

void BM_Meter_EightInputs (benchmark::State& state) { renderNoise<CorvaMeterNode> (state, 8, 1, 8); }

void BM_Mixer_Default (benchmark::State& state) { renderNoise<MixerNode> (state, 4, 2, 2); }

// Pan and gain change on every sample.
void BM_Mixer_WorstCase (benchmark::State& state) { renderNoise<MixerNode> (state, 4, 2, 4); }

void BM_MidSide_Default (benchmark::State& state) { renderNoise<MidSideNode> (state, 3, 2, 2); }

void BM_MidSide_WorstCase (benchmark::State& state) { renderNoise<MidSideNode> (state, 3, 2, 3); }

void BM_Output_Default (benchmark::State& state)
{
    OutputNode node (1, sampleRate, blockSize);
    FxBlock block (4, 1);
    block.noise (0);
    block.noise (1);
    block.set (2, 50.0f);
    renderLoop (state, node, block);
}

// A new mix and gain target in every block, so both keep gliding.
void BM_Output_WorstCase (benchmark::State& state)
{
    OutputNode node (1, sampleRate, blockSize);
    FxBlock block (4, 1);
    block.noise (0);
    block.noise (1);
    bool flip = false;
    for (auto _ : state)
    {
        block.set (2, flip ? 100.0f : 0.0f);
        block.set (3, flip ? -12.0f : 6.0f);
        flip = ! flip;
        block.run (node);
    }
    vorn::bench::reportBlock (state, blockSize);
}

void BM_Fma (benchmark::State& state) { renderNoise<FmaNode> (state, 3, 1, 3); }

// The peer of the fused multiply-add: a "mul" node and an "add" node on the same inputs.
void BM_Fma_MulThenAddPeer (benchmark::State& state)
{
    elem::BinaryReducingNode<float, std::multiplies<float>> mul (1, sampleRate, blockSize);
    elem::BinaryReducingNode<float, std::plus<float>> add (2, sampleRate, blockSize);
    FxBlock product (2, 1), sum (2, 1);
    product.noise (0);
    product.noise (1);
    sum.noise (1);
    for (auto _ : state)
    {
        product.run (mul);
        std::copy_n (product.out (0).data(), blockSize, sum.in (0).data());
        sum.run (add);
    }
    vorn::bench::reportBlock (state, blockSize);
}

void BM_DoNothing (benchmark::State& state) { renderNoise<DoNothingNode> (state, 1, 1, 1); }
} // namespace

BENCHMARK (BM_Chorus_Default);
BENCHMARK (BM_Chorus_WorstCase);
BENCHMARK (BM_Spectrum_Process);
BENCHMARK (BM_Spectrum_EventWorstCase);
BENCHMARK (BM_Meter_OneInput);
BENCHMARK (BM_Meter_EightInputs);
BENCHMARK (BM_Mixer_Default);
BENCHMARK (BM_Mixer_WorstCase);
BENCHMARK (BM_MidSide_Default);
BENCHMARK (BM_MidSide_WorstCase);
BENCHMARK (BM_Output_Default);
BENCHMARK (BM_Output_WorstCase);
BENCHMARK (BM_Fma);
BENCHMARK (BM_Fma_MulThenAddPeer);
BENCHMARK (BM_DoNothing);
