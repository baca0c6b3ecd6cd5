// The three graph shapes that interpreters of audio graphs are usually compared on, built from the
// runtime's own node types and rendered by the runtime, against
//  (a) a hand-written loop doing the same per-node work over the same per-node buffers, and
//  (b) a hand-fused loop: one buffer, all stages applied to it block by block.
// (b) is the limit no interpreter of one-buffer-per-node-output reaches; and, where faust was found
// at build time,
//  (c) the same shape written in faust and compiled to scalar C++, and
//  (d) compiled with -vec (loops over vectors of 32 samples).
// Prints ns per stage and sample and the ratios after the table.
//
// Shapes, for N stages:
//  - "mul/add": x ← x × 0.999 + 0.001 per stage ("mul" and "add" nodes with shared constants),
//  - "pole":    one-pole low-pass per stage ("pole" nodes with a shared coefficient),
//  - "osc":     N oscillators ("const" → "phasor" → "sin") summed by one "add".
#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#ifdef VORN_BENCH_FAUST
#include "bench/graph/faust/FaustPeers.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// A float on purpose of equality: makeBatch widens it to double exactly, so narrowing it again
// gives the same value the hand-written loops use.
constexpr float poleCoefficient = 0.99f;

// The values index shapeNames and are part of the key in results(), so the order here and there
// must agree.
enum Shape
{
    mulAdd,
    pole,
    osc
};

char const* const shapeNames[] = { "mul/add", "pole", "osc" };

using elem::js::Array;

// Node ids: root 0; shared constants 1, 2, 3; stage k uses ids from 10 + 3k.
int stageId (int k, int part)
{
    // Leaves three ids per stage, so stages never collide with each other or with the fixed ids 0
    // to 3. Stage 4, part 1 is 10 + 12 + 1 = 23. "mul/add" uses parts 0 and 1, "pole" part 0 and
    // "osc" all three.
    return 10 + 3 * k + part;
}

// Builds the instructions in dependency order: a node is created before it gets properties or
// connections, and the root list and the commit close the batch. The constructor of ShapeGraph
// relies on the ids chosen here to find the buffers.
Array makeBatch (Shape shape, int stages)
{
    Array b;
    b.push_back (Array { 0, 0, "root" });
    b.push_back (Array { 3, 0, "channel", 0 });
    b.push_back (Array { 3, 0, "fadeInMs", 0 });

    auto constant = [&b] (int id, double value) {
        b.push_back (Array { 0, id, "const" });
        b.push_back (Array { 3, id, "value", value });
    };

    if (shape == mulAdd)
    {
        constant (1, 0.999);
        constant (2, 0.001);
        // The constant input at the head of the chain, which is why previous starts at 3.
        constant (3, 0.5);
        int previous = 3;
        for (int k = 0; k < stages; ++k)
        {
            b.push_back (Array { 0, stageId (k, 0), "mul" });
            b.push_back (Array { 2, stageId (k, 0), previous, 0 });
            b.push_back (Array { 2, stageId (k, 0), 1, 0 });
            b.push_back (Array { 0, stageId (k, 1), "add" });
            b.push_back (Array { 2, stageId (k, 1), stageId (k, 0), 0 });
            b.push_back (Array { 2, stageId (k, 1), 2, 0 });
            previous = stageId (k, 1);
        }
        b.push_back (Array { 2, 0, previous, 0 });
    }
    else if (shape == pole)
    {
        constant (1, poleCoefficient);
        constant (3, 0.5);
        int previous = 3;
        for (int k = 0; k < stages; ++k)
        {
            b.push_back (Array { 0, stageId (k, 0), "pole" });
            // The order of connections sets the order of inputs: the coefficient comes first here,
            // the signal second.
            b.push_back (Array { 2, stageId (k, 0), 1, 0 });
            b.push_back (Array { 2, stageId (k, 0), previous, 0 });
            previous = stageId (k, 0);
        }
        b.push_back (Array { 2, 0, previous, 0 });
    }
    else
    {
        // In this shape id 1 is the summing node, not a constant. It is created before the stages
        // because each of them connects its sine to it.
        b.push_back (Array { 0, 1, "add" });
        for (int k = 0; k < stages; ++k)
        {
            // Every oscillator gets its own frequency in 10 Hz steps: 100 Hz for stage 0, 190 Hz
            // for stage 9.
            constant (stageId (k, 0), 100.0 + 10.0 * k);
            b.push_back (Array { 0, stageId (k, 1), "phasor" });
            b.push_back (Array { 2, stageId (k, 1), stageId (k, 0), 0 });
            b.push_back (Array { 0, stageId (k, 2), "sin" });
            b.push_back (Array { 2, stageId (k, 2), stageId (k, 1), 0 });
            b.push_back (Array { 2, 1, stageId (k, 2), 0 });
        }
        b.push_back (Array { 2, 0, 1, 0 });
    }

    b.push_back (Array { 4, Array { 0 } });
    b.push_back (Array { 5 });
    return b;
}

// Holds one graph and three ways to render it. The per-node loop writes into the runtime's own
// buffers, so it meets the same memory layout as the runtime. The pointer members refer into
// silence, output and the current sequence's buffers, so those vectors must not be resized and no
// further batch applied while the loops are in use.
struct ShapeGraph
{
    ShapeGraph (Shape s, int stagesToUse, int blockSizeToUse)
        : shape (s),
          stages (stagesToUse),
          n (static_cast<std::size_t> (blockSizeToUse)),
          runtime (sampleRate, blockSizeToUse),
          silence (n, 0.0f),
          output (2, std::vector<float> (n, 0.0f)),
          fused (n, 0.0f),
          states (static_cast<std::size_t> (stagesToUse), 0.0f)
    {
        // Must come before the batch, which names these types.
        elem::DefaultNodeTypes<float>::registerInto (runtime);

        // A non-zero result means the batch was refused; throwing keeps an incomplete graph from
        // being timed.
        if (runtime.applyInstructions (makeBatch (shape, stages)) != 0)
            throw std::runtime_error ("bench graph refused");

        inputs = { silence.data(), silence.data(), silence.data(), silence.data() };
        outputs = { output[0].data(), output[1].data() };

        // Renders a few blocks before the current sequence is read below, so the buffer pointers
        // are taken from a graph that is already running.
        for (int i = 0; i < 4; ++i)
            renderRuntime();

        auto const& map = runtime.getCurrentSequence()->bufferMap;
        // Looks up the buffer of a node's output 0. A missing node makes at() throw here instead
        // of leaving a bad pointer for the render loops.
        auto buffer = [&map] (int id) { return map.at ({ id, 0 }); };
        root = buffer (0);

        if (shape != osc)
        {
            // constants[i] belongs to id i + 1. "pole" has no node 2, and the null entry keeps the
            // chain's input at constants[2] in both shapes.
            for (int id : { 1, 2, 3 })
                constants.push_back (map.contains ({ id, 0 }) ? buffer (id) : nullptr);
        }
        else
            constants.push_back (buffer (1)); // the sum

        // Flattens the stages into one list, with a stride of 2 for "mul/add", 1 for "pole" and 3
        // for "osc". Stage 4 of "osc" thus has its frequency, phase and sine at 12, 13 and 14.
        // renderPerNode computes the same indices, so the two must change together.
        for (int k = 0; k < stages; ++k)
            for (int part = 0; part < (shape == mulAdd ? 2 : shape == pole ? 1 : 3); ++part)
                stageBuffers.push_back (buffer (stageId (k, part)));
    }

    void renderRuntime()
    {
        runtime.process (inputs.data(), inputs.size(), outputs.data(), outputs.size(), n, nullptr);
    }

    // What the render loop does for the graph, node by node over the same buffers.
    void renderPerNode()
    {
        // Cleared first because the root is added to its channel at the end. Channel 1 receives
        // nothing and stays silent.
        for (auto* out : outputs)
            std::fill_n (out, n, 0.0f);

        float const* last = nullptr;

        if (shape == mulAdd)
        {
            // The constants are written again for every block, as their nodes count as work too.
            std::fill_n (constants[0], n, 0.999f);
            std::fill_n (constants[1], n, 0.001f);
            std::fill_n (constants[2], n, 0.5f);
            float const* in = constants[2];
            for (int k = 0; k < stages; ++k)
            {
                float* m = stageBuffers[static_cast<std::size_t> (2 * k)];
                float* a = stageBuffers[static_cast<std::size_t> (2 * k + 1)];
                // One full pass over the block per node, reading one buffer and writing another;
                // this memory traffic is what the fused loop avoids.
                for (std::size_t i = 0; i < n; ++i)
                    m[i] = in[i] * constants[0][i];
                for (std::size_t i = 0; i < n; ++i)
                    a[i] = m[i] + constants[1][i];
                in = a;
            }
            last = in;
        }
        else if (shape == pole)
        {
            std::fill_n (constants[0], n, poleCoefficient);
            std::fill_n (constants[2], n, 0.5f);
            float const* in = constants[2];
            for (int k = 0; k < stages; ++k)
            {
                float* y = stageBuffers[static_cast<std::size_t> (k)];
                // Kept in a local during the block, since writes through y could otherwise force
                // the compiler to reload and store it for each sample. From a zero state the first
                // outputs of stage 0 are 0.5, 0.995 and 1.48505.
                float state = states[static_cast<std::size_t> (k)];
                for (std::size_t i = 0; i < n; ++i)
                {
                    state = constants[0][i] * state + in[i];
                    y[i] = state;
                }
                states[static_cast<std::size_t> (k)] = state;
                in = y;
            }
            last = in;
        }
        else
        {
            float* sum = constants[0];
            // Turns a frequency in Hz into cycles per sample: 100 Hz advances the phase by about
            // 0.00208, a full cycle in 480 samples.
            float const factor = 1.0f / static_cast<float> (sampleRate);
            for (int k = 0; k < stages; ++k)
            {
                float* f = stageBuffers[static_cast<std::size_t> (3 * k)];
                float* p = stageBuffers[static_cast<std::size_t> (3 * k + 1)];
                float* s = stageBuffers[static_cast<std::size_t> (3 * k + 2)];
                std::fill_n (f, n, 100.0f + 10.0f * static_cast<float> (k));
                float phase = states[static_cast<std::size_t> (k)];
                for (std::size_t i = 0; i < n; ++i)
                {
                    // Written before the phase advances, so the first sample has phase 0.
                    p[i] = phase;
                    auto const x = f[i] * factor + phase;
                    // Subtracting the floor rather than 1 keeps the phase in range for steps above
                    // one cycle as well: stage 9999 runs at 100090 Hz, about 2.085 cycles per
                    // sample.
                    phase = x - std::floor (x);
                }
                states[static_cast<std::size_t> (k)] = phase;
                for (std::size_t i = 0; i < n; ++i)
                    s[i] = std::sin (p[i]);
            }
            // Index 2 is the sine of stage 0 and index 5 that of stage 1. Starting from these two
            // saves a pass that zeroes the sum, but a single stage has no index 5 and is copied
            // instead. The remaining stages are added from k = 2 on.
            float const* first = stageBuffers[2];
            if (stages == 1)
                std::copy_n (first, n, sum);
            else
                for (std::size_t i = 0; i < n; ++i)
                    sum[i] = first[i] + stageBuffers[5][i];
            for (int k = 2; k < stages; ++k)
                for (std::size_t i = 0; i < n; ++i)
                    sum[i] += stageBuffers[static_cast<std::size_t> (3 * k + 2)][i];
            last = sum;
        }

        // The root is a node with a buffer of its own, so it gets its own pass, with a constant
        // gain of 1, before the mix into the output.
        for (std::size_t i = 0; i < n; ++i)
            root[i] = last[i] * 1.0f;
        for (std::size_t i = 0; i < n; ++i)
            outputs[0][i] += root[i];
    }

    // The same arithmetic on one buffer, all stages in turn.
    void renderFused()
    {
        float* x = fused.data();

        if (shape == mulAdd)
        {
            std::fill_n (x, n, 0.5f);
            // The stages stay the outer loop, so each still passes over the whole block, but in
            // place and with literal constants instead of constant buffers.
            for (int k = 0; k < stages; ++k)
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = x[i] * 0.999f + 0.001f;
        }
        else if (shape == pole)
        {
            std::fill_n (x, n, 0.5f);
            for (int k = 0; k < stages; ++k)
            {
                float state = states[static_cast<std::size_t> (k)];
                for (std::size_t i = 0; i < n; ++i)
                {
                    // Reads x[i] as the stage's input and then overwrites it with the output,
                    // which the next stage takes as its input.
                    state = poleCoefficient * state + x[i];
                    x[i] = state;
                }
                states[static_cast<std::size_t> (k)] = state;
            }
        }
        else
        {
            std::fill_n (x, n, 0.0f);
            float const factor = 1.0f / static_cast<float> (sampleRate);
            for (int k = 0; k < stages; ++k)
            {
                // The frequency is fixed, so the step is computed once per block; the per-node
                // loop multiplies for every sample.
                float const step = (100.0f + 10.0f * static_cast<float> (k)) * factor;
                float phase = states[static_cast<std::size_t> (k)];
                for (std::size_t i = 0; i < n; ++i)
                {
                    // Added before the phase advances, in the same order as in renderPerNode.
                    x[i] += std::sin (phase);
                    auto const next = step + phase;
                    phase = next - std::floor (next);
                }
                states[static_cast<std::size_t> (k)] = phase;
            }
        }

        // Overwrites the channel, so it needs no clearing beforehand.
        std::copy_n (x, n, outputs[0]);
    }

    Shape shape;
    int stages;
    // Declared before the vectors because members are initialised in declaration order and their
    // sizes come from it.
    std::size_t n;
    elem::Runtime<float> runtime;
    std::vector<float> silence;
    std::vector<std::vector<float>> output;
    std::vector<float> fused;
    // One filter state or phase per stage for the hand-written loops only. Both loops share it, so
    // calling them in turn on one graph would continue each other's signal; BM_Shape uses a single
    // loop per graph.
    std::vector<float> states;
    std::vector<float const*> inputs;
    std::vector<float*> outputs;
    std::vector<float*> constants;
    std::vector<float*> stageBuffers;
    float* root = nullptr;
};

// Part of the key in results(). The faust sides exist even in a build without faust, so
// printRatios can ask for them and simply finds no entry.
enum Side
{
    runtimeSide,
    perNodeSide,
    fusedSide,
    faustScalarSide,
    faustVecSide
};

#ifdef VORN_BENCH_FAUST
// A faust peer of one shape, fed silence like the runtime.
struct FaustGraph
{
    FaustGraph (Shape shape, int stages, int blockSize, bool vectorised)
        : program (vorn::bench::makeFaustPeer (shapeNames[shape], stages, vectorised)),
          n (blockSize),
          silence (static_cast<std::size_t> (blockSize), 0.0f),
          output (static_cast<std::size_t> (blockSize), 0.0f)
    {
        // The program may be null when there is no peer for this shape and size. render() does not
        // check, so callers must test program first.
        if (program != nullptr)
            program->init (static_cast<int> (sampleRate));
        inputs = { silence.data() };
        outputs = { output.data() };
    }

    void render() { program->compute (n, inputs.data(), outputs.data()); }

    std::unique_ptr<dsp> program;
    int n;
    std::vector<float> silence, output;
    std::vector<float*> inputs, outputs;
};
#endif

// ns per block of every run, by (shape, side, stages, block size); the table takes the median of
// repeated runs (--benchmark_repetitions, best with --benchmark_enable_random_interleaving).
std::map<std::tuple<int, int, int, int>, std::vector<double>>& results()
{
    // A function-local static, created on first use and still alive when main prints the table
    // after the library's shutdown.
    static std::map<std::tuple<int, int, int, int>, std::vector<double>> r;
    return r;
}

// Sorts its own copy, so the stored runs keep their order. Three runs of 3, 1 and 2 give 2; four
// of 4, 1, 3 and 2 give 2.5. The list must not be empty.
double median (std::vector<double> runs)
{
    std::sort (runs.begin(), runs.end());
    auto const n = runs.size();
    return n % 2 == 1 ? runs[n / 2] : 0.5 * (runs[n / 2 - 1] + runs[n / 2]);
}

// Shape and side are template parameters, so the choice of loop is made at compile time and adds
// no branch to the measured iterations.
template <Shape shape, Side side>
void BM_Shape (benchmark::State& state)
{
    auto const stages = static_cast<int> (state.range (0));
    auto const blockSize = static_cast<int> (state.range (1));
    auto const start = std::chrono::steady_clock::now();

    if constexpr (side == faustScalarSide || side == faustVecSide)
    {
#ifdef VORN_BENCH_FAUST
        FaustGraph graph (shape, stages, blockSize, side == faustVecSide);

        if (graph.program == nullptr)
        {
            // Returning here stores no result, so the table shows this side as absent.
            state.SkipWithError ("no faust peer of this size");
            return;
        }

        for (auto _ : state)
        {
            graph.render();
            benchmark::DoNotOptimize (graph.output[0]);
            benchmark::ClobberMemory();
        }
#endif
    }
    else
    {
        ShapeGraph graph (shape, stages, blockSize);

        for (auto _ : state)
        {
            if constexpr (side == runtimeSide)
                graph.renderRuntime();
            else if constexpr (side == perNodeSide)
                graph.renderPerNode();
            else
                graph.renderFused();

            // Together with the clobber below, this makes the output count as read after every
            // block, so the optimiser cannot drop the rendering.
            benchmark::DoNotOptimize (graph.output[0][0]);
            benchmark::ClobberMemory();
        }
    }

    auto const elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    auto const perBlock = elapsed / static_cast<double> (state.iterations());
    results()[{ shape, side, stages, blockSize }].push_back (perBlock);
    state.counters["ns_per_stage_sample"] = perBlock / (stages * blockSize);
}

// Used both to register the runs and to walk the table, so a count added here shows up in both.
constexpr int stageCounts[] = { 10, 100, 1000, 10000 };
// Each value must also be in stageCounts, or printRatios would never look it up.
constexpr int faustStageCounts[] = { 10, 100 };

void shapeArgs (benchmark::internal::Benchmark* b)
{
    for (auto const stages : stageCounts)
        for (auto const block : { 64, 512 })
            b->Args ({ stages, block });
}

void faustArgs (benchmark::internal::Benchmark* b)
{
    for (auto const stages : faustStageCounts)
        for (auto const block : { 64, 512 })
            b->Args ({ stages, block });
}

BENCHMARK (BM_Shape<mulAdd, runtimeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<mulAdd, perNodeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<mulAdd, fusedSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<pole, runtimeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<pole, perNodeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<pole, fusedSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<osc, runtimeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<osc, perNodeSide>)->Apply (shapeArgs);
BENCHMARK (BM_Shape<osc, fusedSide>)->Apply (shapeArgs);
#ifdef VORN_BENCH_FAUST
BENCHMARK (BM_Shape<mulAdd, faustScalarSide>)->Apply (faustArgs);
BENCHMARK (BM_Shape<mulAdd, faustVecSide>)->Apply (faustArgs);
BENCHMARK (BM_Shape<pole, faustScalarSide>)->Apply (faustArgs);
BENCHMARK (BM_Shape<pole, faustVecSide>)->Apply (faustArgs);
BENCHMARK (BM_Shape<osc, faustScalarSide>)->Apply (faustArgs);
BENCHMARK (BM_Shape<osc, faustVecSide>)->Apply (faustArgs);
#endif

void printRatios()
{
    std::printf ("\nns per stage and sample (median of the runs); (a) hand-written per-node loop, (b) hand-fused loop, (c) faust scalar, "
                 "(d) faust -vec\n"
                 "goals for mul/add: runtime/(a) <= 1.5 at block 512 and <= 2 at block 64, flat in the stages; runtime/(d) "
                 "<= 2 at 10 stages, < 1 from 100; for pole: runtime/(c) <= 1.2\n");
    std::printf ("%8s %7s %6s %9s %9s %9s %9s %9s %12s %12s %12s %12s\n", "shape", "stages", "block", "runtime", "(a)", "(b)",
                 "(c)", "(d)", "runtime/(a)", "runtime/(b)", "runtime/(c)", "runtime/(d)");

    for (int shape : { mulAdd, pole, osc })
        for (auto const stages : stageCounts)
            for (auto const block : { 64, 512 })
            {
                // Gives the median per stage and sample, or -1 if this combination has no stored
                // run. The key has the same field order as in BM_Shape.
                auto const find = [&] (int side) {
                    auto const it = results().find ({ shape, side, stages, block });
                    return it != results().end() && ! it->second.empty() ? median (it->second) / (stages * block) : -1.0;
                };
                auto const rt = find (runtimeSide), a = find (perNodeSide), b = find (fusedSide);
                auto const c = find (faustScalarSide), d = find (faustVecSide);

                // A row needs the runtime and both hand-written loops, which a filter may have
                // left out; missing faust figures do not drop it.
                if (rt < 0.0 || a < 0.0 || b < 0.0)
                    continue;

                // A missing peer gives a ratio of 0 next to its -1 in the time column. A runtime
                // of 0.6 ns against a peer of 0.4 ns gives 1.5, so above 1 the runtime is slower.
                auto const ratio = [rt] (double peer) { return peer > 0.0 ? rt / peer : 0.0; };
                std::printf ("%8s %7d %6d %9.3f %9.3f %9.3f %9.3f %9.3f %12.3f %12.3f %12.3f %12.3f\n", shapeNames[shape], stages,
                             block, rt, a, b, c, d, rt / a, rt / b, ratio (c), ratio (d));
            }
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only after the runs, since they fill the results the table reads.
    printRatios();
    return 0;
}
