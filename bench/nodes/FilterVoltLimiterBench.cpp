// ns per sample of the filter, valve saturation and limiter nodes at block 512, 48 kHz, at default
// and worst-case settings (the summary puts them against the real-time budget and the block-copy
// baseline registered in ModulationNodesBench.cpp).
#include "nodes/FilterNode.h"
#include "nodes/LimiterNode.h"
#include "nodes/VoltNode.h"
#include "bench/nodes/NodesBench.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = vorn::bench::benchBlockSize;

using FxBlock = vorn::bench::BenchBlock;

// Filter inputs: 0 audio, 1 cutoff, 2 Q, 3 offset, 4 gain, 5 remap.
void renderFilter (benchmark::State& state, const char* mode, int steepness, bool keepFading)
{
    FilterNode node (1, sampleRate, blockSize);
    FxBlock block (6, 1);
    block.noise (0);
    block.set (1, 1000.0f);
    block.set (2, 2.0f);
    block.set (4, 6.0f);
    node.setProperty ("mode", elem::js::Value (mode));
    node.setProperty ("steepness", elem::js::Value (static_cast<double> (steepness)));
    for (int warm = 0; warm < 32; ++warm)
        block.run (node);

    int blocks = 0;
    for (auto _ : state)
    {
        // A change every 16 blocks (170 ms) keeps both filters running.
        if (keepFading && blocks++ % 16 == 0)
        {
            state.PauseTiming();
            node.setProperty ("channel", elem::js::Value (static_cast<double> ((blocks / 16) % 2)));
            state.ResumeTiming();
        }
        block.run (node);
    }
    vorn::bench::reportBlock (state, blockSize);
}

void BM_Filter_Default (benchmark::State& state) { renderFilter (state, "Lowpass", 0, false); }
void BM_Filter_EightSections (benchmark::State& state) { renderFilter (state, "Bell", 7, false); }
void BM_Filter_FormantEightSections (benchmark::State& state) { renderFilter (state, "Formant", 7, false); }
void BM_Filter_CombEightSections (benchmark::State& state) { renderFilter (state, "Comb 2", 7, false); }
// Worst case: eight formant sections in both filters of a fade.
void BM_Filter_WorstCaseFading (benchmark::State& state) { renderFilter (state, "Formant", 7, true); }

// Volt inputs: 0 signal, 1 drive, 2 character, 3 grit, 4 tone, 5 mid, 6 feedback mode, 7 feedback,
// 8 rotation, 9 frequency, 10 detune, 11 amount.
void renderVolt (benchmark::State& state, bool worst)
{
    VoltNode node (1, sampleRate, blockSize);
    FxBlock block (12, 1);
    const float defaults[] = { 0.5f, 0.5f, 0.0f, 50, 50, 0, 0, 0, 110, 0, 100 };
    const float worstCase[] = { 1.0f, 1.0f, 1.0f, 100, 0, 1, 0.1f, 0.5f, 55, 0.02f, 100 };
    for (std::size_t k = 0; k < 11; ++k)
        block.set (k + 1, worst ? worstCase[k] : defaults[k]);
    block.noise (0);
    for (int warm = 0; warm < 8; ++warm)
        block.run (node);
    for (auto _ : state)
        block.run (node);
    vorn::bench::reportBlock (state, blockSize);
}

void BM_Volt_Default (benchmark::State& state) { renderVolt (state, false); }
// Worst case: the feedback network, both chains, every macro at its maximum.
void BM_Volt_WorstCaseFeedback (benchmark::State& state) { renderVolt (state, true); }

void renderLimiter (benchmark::State& state, bool worst)
{
    LimiterNode node (1, sampleRate, blockSize);
    FxBlock block (1, 1);
    // Worst case: all three stages compress a signal well above full scale.
    if (worst)
        for (const char* k : { "ratio1", "ratio2", "ratio3" })
            node.setProperty (k, elem::js::Value (4.0));
    block.noise (0, worst ? 8.0f : 0.5f);
    for (int warm = 0; warm < 8; ++warm)
        block.run (node);
    for (auto _ : state)
        block.run (node);
    vorn::bench::reportBlock (state, blockSize);
}

void BM_Limiter_Default (benchmark::State& state) { renderLimiter (state, false); }
void BM_Limiter_WorstCase (benchmark::State& state) { renderLimiter (state, true); }
} // namespace

BENCHMARK (BM_Filter_Default);
BENCHMARK (BM_Filter_EightSections);
BENCHMARK (BM_Filter_FormantEightSections);
BENCHMARK (BM_Filter_CombEightSections);
BENCHMARK (BM_Filter_WorstCaseFading);
BENCHMARK (BM_Volt_Default);
BENCHMARK (BM_Volt_WorstCaseFeedback);
BENCHMARK (BM_Limiter_Default);
BENCHMARK (BM_Limiter_WorstCase);
