// Render cost of graphs of real built-in nodes against a hand-written block loop doing the same
// per-node work over the same buffers (a chain of 1,000 "pole" nodes; 1,000 "phasor" -> "sin"
// voices summed by "add"), and the cost per sample of every oscillator, control, sequencer, delay
// and filter type against the block's real-time budget. Prints the ratios after the table.
#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
namespace js = elem::js;

// Holds two kinds of measurement. PoleChain and VoiceBank each describe a graph as a batch, let
// BenchGraph commit and warm it up, and borrow its node buffers so that their hand-written loops
// work on the same memory; graphBench times one side and files it in graphResults. typeBench
// instead drives a single node directly through its process call and files the cost in
// typeResults. printSummary joins both maps into tables, so it has to come after the run.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The number of poles, and of voices; a voice is three nodes, so that graph has 3,002 with the add
// and the root. The ids assume at most 2,000: beyond that, poles would run into 2001 and the
// voices' ranges, which start 2,000 apart, would overlap.
constexpr int graphNodes = 1000;

// What the runtime does for a root: its gain (1 after the fade-in) into the root's buffer, then
// the sum into the host output.
void rootAndOutput (float const* in, float* rootBuffer, std::vector<float*> const& outputs, std::size_t n)
{
    // Every host channel is cleared, but only channel 0 receives the root, as its "channel"
    // property says. The clear is needed because the last loop adds.
    for (auto* out : outputs)
        std::fill_n (out, n, 0.0f);

    for (std::size_t i = 0; i < n; ++i)
        rootBuffer[i] = in[i] * 1.0f;

    for (std::size_t i = 0; i < n; ++i)
        outputs[0][i] += rootBuffer[i];
}

// A runtime with the built-in types, a batch applied, and the host buffers to render into.
class BenchGraph
{
public:
    // Takes the batch by value because it appends the root activation and the commit itself.
    // Callers pass only creates, properties and connections.
    explicit BenchGraph (js::Array batch)
        : runtime (sampleRate, blockSize),
          input (blockSize, 0.0f),
          output (2, std::vector<float> (blockSize, 0.0f))
    {
        // Registration must come before the batch, which creates nodes by type name.
        elem::DefaultNodeTypes<float>::registerInto (runtime);
        batch.push_back (js::Array { 4, js::Array { 0 } });
        batch.push_back (js::Array { 5 });

        if (runtime.applyInstructions (batch) != 0)
            throw std::runtime_error ("bench graph refused");

        // Both host inputs share one silent buffer; the signals of these graphs come from their
        // const nodes.
        inputs = { input.data(), input.data() };
        outputs = { output[0].data(), output[1].data() };

        // past the root's fade-in, so both sides do the plain work
        for (int i = 0; i < 8; ++i)
            render();
    }

    void render() { runtime.process (inputs.data(), inputs.size(), outputs.data(), outputs.size(), blockSize, nullptr); }

    // Gives the buffer of the node's output channel 0. The runtime keeps ownership, and an id that
    // is not in the current sequence makes at() throw.
    float* buffer (int nodeId) const { return runtime.getCurrentSequence()->bufferMap.at ({ nodeId, 0 }); }

    elem::Runtime<float> runtime;
    std::vector<float> input;
    std::vector<std::vector<float>> output;
    std::vector<float const*> inputs;
    std::vector<float*> outputs;
};

// The common start of both graphs: root 0 on host channel 0, with its fade-in time set to 0.
js::Array rootBatch()
{
    return { js::Array { 0, 0, "root" }, js::Array { 3, 0, "channel", 0 }, js::Array { 3, 0, "fadeInMs", 0 } };
}

// Root 0 <- pole 1 <- pole 2 ... <- pole 1000; every pole reads the coefficient const 2001 and
// the one before it, the last one reads the signal const 2002.
class PoleChain
{
public:
    static constexpr int coefficientId = 2001, signalId = 2002;

    // batch() is static, so it can run before any member exists. The graph is committed by the
    // time the body asks for buffers.
    PoleChain() : graph (batch())
    {
        coefficient = graph.buffer (coefficientId);
        signal = graph.buffer (signalId);

        // Runs from the leaf to the root, so poles[0] is node 1000, the one that reads the signal,
        // and the last entry is node 1.
        for (int id = graphNodes; id >= 1; --id)
            poles.push_back (graph.buffer (id));

        rootBuffer = graph.buffer (0);
        // The baseline keeps its own states and starts them at 0, while the runtime's nodes have
        // already run the warm-up blocks. With a coefficient of 0.001 the difference shrinks a
        // thousandfold per sample.
        states.assign (poles.size(), 0.0f);
    }

    void renderRuntime() { graph.render(); }

    // The same per-node work written out: the two consts, each pole's recursion, the root.
    void renderBaseline()
    {
        // Both constants are written again for each block, because the const nodes are part of the
        // work being compared.
        std::fill_n (coefficient, blockSize, 0.001f);
        std::fill_n (signal, blockSize, 0.5f);
        float const* in = signal;

        for (std::size_t k = 0; k < poles.size(); ++k)
        {
            // The state is held in a local during the block. Updating states[k] directly could
            // force a store and a reload per sample, since out is also a float pointer and might
            // overlap it.
            auto y = states[k];
            auto* out = poles[k];

            for (std::size_t i = 0; i < blockSize; ++i)
            {
                // Each sample needs the one before it. A pole settles at its input divided by
                // 0.999, so 0.5 becomes about 0.5005, and after 1,000 poles about 1.36: no
                // overflow and no denormals.
                y = coefficient[i] * y + in[i];
                out[i] = y;
            }

            // Carries the recursion over into the next block.
            states[k] = y;
            in = out;
        }

        rootAndOutput (in, rootBuffer, graph.outputs, blockSize);
    }

    // Both sides end by writing host output 0, so one sample of it is enough to keep the work
    // observable.
    float result() const { return graph.output[0][0]; }

private:
    static js::Array batch()
    {
        auto b = rootBatch();
        b.push_back (js::Array { 0, coefficientId, "const" });
        b.push_back (js::Array { 3, coefficientId, "value", 0.001 });
        b.push_back (js::Array { 0, signalId, "const" });
        b.push_back (js::Array { 3, signalId, "value", 0.5 });

        for (int id = 1; id <= graphNodes; ++id)
        {
            b.push_back (js::Array { 0, id, "pole" });
            b.push_back (js::Array { 2, id - 1, id, 0 });
            // The order of the connections sets the order of a pole's inputs. Pole 1 gets the
            // coefficient in this round and pole 2 only in the next, so the coefficient comes
            // first and the signal second.
            b.push_back (js::Array { 2, id, coefficientId, 0 });
        }

        // Comes after the loop, so that the last pole too has its coefficient first and its signal
        // second.
        b.push_back (js::Array { 2, graphNodes, signalId, 0 });
        return b;
    }

    BenchGraph graph;
    float* coefficient = nullptr;
    float* signal = nullptr;
    float* rootBuffer = nullptr;
    std::vector<float*> poles;
    std::vector<float> states;
};

// Root 0 <- add 1 <- sin (1000 + v) <- phasor (3000 + v) <- const (5000 + v), for 1,000 voices.
class VoiceBank
{
public:
    VoiceBank() : graph (batch())
    {
        for (int v = 0; v < graphNodes; ++v)
        {
            // Fills the Voice fields in their declared order: const, phasor and sine buffer, then
            // the frequency and a starting phase of 0.
            voices.push_back ({ graph.buffer (5000 + v), graph.buffer (3000 + v), graph.buffer (1000 + v), frequency (v), 0.0f });
        }

        sum = graph.buffer (1);
        rootBuffer = graph.buffer (0);
    }

    void renderRuntime() { graph.render(); }

    // The same per-node work written out: each voice's const, phasor and sine, the sum, the root.
    void renderBaseline()
    {
        auto const factor = 1.0f / static_cast<float> (sampleRate);

        for (auto& voice : voices)
        {
            std::fill_n (voice.frequency, blockSize, voice.hz);

            for (std::size_t i = 0; i < blockSize; ++i)
            {
                // The phase is written before it advances, so a fresh voice starts with 0.
                voice.phasor[i] = voice.phase;
                auto const x = voice.frequency[i] * factor + voice.phase;
                // Subtracting the floor keeps the phase below 1 without a branch. The highest
                // voice steps by about 0.078, so 0.95 becomes 1.028 and wraps to 0.028.
                voice.phase = x - std::floor (x);
            }

            // The phase goes into the sine as it is, 0 to 1 radian, because the graph has no node
            // between phasor and sin that scales it. A separate loop matches the separate node.
            for (std::size_t i = 0; i < blockSize; ++i)
                voice.sine[i] = std::sin (voice.phasor[i]);
        }

        // Starts from a copy of the first voice, so the sum needs no clearing. There has to be at
        // least one voice.
        std::copy_n (voices.front().sine, blockSize, sum);

        // Adds one whole voice after another, in the order in which the batch connects them to the
        // add node.
        for (std::size_t v = 1; v < voices.size(); ++v)
            for (std::size_t i = 0; i < blockSize; ++i)
                sum[i] = sum[i] + voices[v].sine[i];

        rootAndOutput (sum, rootBuffer, graph.outputs, blockSize);
    }

    float result() const { return graph.output[0][0]; }

private:
    // The three pointers are borrowed from the runtime; hz and phase belong to the baseline alone.
    struct Voice
    {
        float* frequency;
        float* phasor;
        float* sine;
        float hz;
        float phase;
    };

    // Feeds both the const nodes and the baseline, which keeps the two sides at the same pitch. It
    // runs from 55 Hz for voice 0 to about 3,751 Hz for voice 999.
    static float frequency (int v) { return 55.0f + 3.7f * static_cast<float> (v); }

    static js::Array batch()
    {
        auto b = rootBatch();
        b.push_back (js::Array { 0, 1, "add" });
        b.push_back (js::Array { 2, 0, 1, 0 });

        for (int v = 0; v < graphNodes; ++v)
        {
            b.push_back (js::Array { 0, 1000 + v, "sin" });
            b.push_back (js::Array { 0, 3000 + v, "phasor" });
            b.push_back (js::Array { 0, 5000 + v, "const" });
            b.push_back (js::Array { 3, 5000 + v, "value", frequency (v) });
            // Connects the chain from the top down: add to sin, sin to phasor, phasor to const.
            // All four nodes exist by now.
            b.push_back (js::Array { 2, 1, 1000 + v, 0 });
            b.push_back (js::Array { 2, 1000 + v, 3000 + v, 0 });
            b.push_back (js::Array { 2, 3000 + v, 5000 + v, 0 });
        }

        return b;
    }

    BenchGraph graph;
    std::vector<Voice> voices;
    float* sum = nullptr;
    float* rootBuffer = nullptr;
};

// ns per block by (graph, side): side 0 runtime, 1 hand-written loop.
std::map<std::pair<std::string, int>, double>& graphResults()
{
    static std::map<std::pair<std::string, int>, double> r;
    return r;
}

// name becomes the key in graphResults, so both sides of a graph must pass the same text, and
// printSummary must look up that text too.
template <typename Graph, bool baseline>
void graphBench (benchmark::State& state, char const* name)
{
    // Built before the clock starts, so committing and warming up the graph are not timed.
    Graph graph;
    auto const start = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if constexpr (baseline)
            graph.renderBaseline();
        else
            graph.renderRuntime();

        benchmark::DoNotOptimize (graph.result());
        benchmark::ClobberMemory();
    }

    auto const elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    // A later call with more iterations overwrites the earlier figure.
    graphResults()[{ name, baseline ? 1 : 0 }] = elapsed / static_cast<double> (state.iterations());
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSize);
}

void BM_PoleChain_Runtime (benchmark::State& s) { graphBench<PoleChain, false> (s, "1000 pole chain"); }
void BM_PoleChain_HandWrittenLoop (benchmark::State& s) { graphBench<PoleChain, true> (s, "1000 pole chain"); }
void BM_VoiceBank_Runtime (benchmark::State& s) { graphBench<VoiceBank, false> (s, "1000 phasor-sin voices"); }
void BM_VoiceBank_HandWrittenLoop (benchmark::State& s) { graphBench<VoiceBank, true> (s, "1000 phasor-sin voices"); }

BENCHMARK (BM_PoleChain_Runtime)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PoleChain_HandWrittenLoop)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceBank_Runtime)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceBank_HandWrittenLoop)->Unit (benchmark::kMicrosecond);

//==============================================================================
// Every new type on its own, with inputs that keep it busy: a steady control value on every
// input but the last, which carries a ramp with a pulse every 16 samples.
struct TypeBench
{
    char const* type;
    std::size_t numInputs;
    // Each value is JSON text, so a string carries its own quotes inside the literal, as
    // "highpass" does, while numbers, booleans and lists are written bare.
    std::vector<std::pair<char const*, char const*>> properties;
    float control;
};

// Constant and alive for the whole program, which lets main hand references to its elements to the
// benchmarks.
std::vector<TypeBench> const typeBenches {
    { "phasor", 1, {}, 440.0f }, { "sphasor", 2, {}, 440.0f }, { "sr", 0, {}, 0.0f },
    { "counter", 1, {}, 1.0f }, { "accum", 2, {}, 0.01f }, { "latch", 2, {}, 0.0f },
    { "maxhold", 2, { { "hold", "10" } }, 0.0f }, { "once", 1, { { "arm", "true" } }, 0.0f }, { "rand", 0, {}, 0.0f },
    { "blepsaw", 1, {}, 3100.0f }, { "blepsquare", 1, {}, 3100.0f }, { "bleptriangle", 1, {}, 3100.0f },
    { "seq", 2, { { "seq", "[1, 2, 3, 4, 5, 6, 7, 8]" }, { "hold", "true" } }, 0.0f },
    { "seq2", 2, { { "seq", "[1, 2, 3, 4, 5, 6, 7, 8]" } }, 0.0f },
    { "sparseq", 2, { { "seq", R"([{"tickTime": 0, "value": 0}, {"tickTime": 8, "value": 1}, {"tickTime": 16, "value": 0}])" },
                      { "interpolate", "1" }, { "tickInterval", "0.001" }, { "loop", "[0, 16]" } }, 0.0f },
    { "sparseq2", 1, { { "seq", R"([{"time": 0, "value": 0}, {"time": 0.5, "value": 1}, {"time": 1, "value": 0}])" },
                       { "interpolate", "1" } }, 0.0f },
    { "delay", 3, { { "size", "48000" } }, 1200.5f }, { "sdelay", 1, { { "size", "4800" } }, 0.0f },
    { "z", 1, {}, 0.0f }, { "pole", 2, {}, 0.99f }, { "env", 3, {}, 0.99f },
    { "biquad", 6, {}, 0.1f }, { "prewarp", 1, {}, 1000.0f }, { "mm1p", 2, { { "mode", R"("highpass")" } }, 0.05f },
    { "svf", 3, { { "mode", R"("bandpass")" } }, 1000.0f }, { "svfshelf", 4, { { "mode", R"("bell")" } }, 1000.0f },
};

std::map<std::string, double>& typeResults()
{
    static std::map<std::string, double> r;
    return r;
}

void typeBench (benchmark::State& state, TypeBench const& t)
{
    std::shared_ptr<elem::GraphNode<float>> node;
    elem::DefaultNodeTypes<float>::forEach ([&] (std::string const& name, auto const& factory) {
        // The type must be one that forEach reports, since node stays null otherwise.
        if (name == t.type)
            node = factory (1, sampleRate, blockSize);
    });

    // The text is wrapped in brackets and the first element taken, so the parser gets an array
    // whatever the value is: "10" is parsed as [10] and yields 10.
    for (auto const& [key, text] : t.properties)
        node->setProperty (key, js::parseJSON (std::string ("[") + text + "]").getArray().at (0));

    std::vector<std::vector<float>> inputs (t.numInputs, std::vector<float> (blockSize, t.control));
    // "sr" and "rand" have no inputs, and back() on an empty vector is undefined.
    if (! inputs.empty())
        for (std::size_t i = 0; i < blockSize; ++i)
            inputs.back()[i] = (i % 16 == 0 ? 1.0f : 0.0f) + static_cast<float> (i) / blockSize;

    std::vector<float const*> inputPtrs;
    for (auto const& in : inputs)
        inputPtrs.push_back (in.data());

    std::vector<float> out (blockSize);
    float* outputPtrs[] { out.data() };
    elem::BlockContext<float> ctx;
    // These pointers refer to locals of this function, which outlive the timed loop.
    ctx.inputData = inputPtrs.data();
    ctx.numInputChannels = inputPtrs.size();
    ctx.outputData = outputPtrs;
    ctx.numOutputChannels = 1;
    ctx.numSamples = blockSize;

    auto const start = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        node->process (ctx);
        benchmark::DoNotOptimize (out[0]);
        benchmark::ClobberMemory();
    }

    auto const elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    // Divides by samples, not blocks, to compare directly with the budget of one sample: 1,000
    // blocks in 2,560,000 ns give 5 ns.
    auto const nsPerSample = elapsed / (static_cast<double> (state.iterations()) * blockSize);
    typeResults()[t.type] = nsPerSample;
    state.counters["ns_per_sample"] = nsPerSample;
}

void printSummary()
{
    std::printf ("\nRender cost against the hand-written loop, block %d (goal: ratio at most 1.2)\n", blockSize);
    std::printf ("%-24s %14s %14s %8s\n", "graph", "runtime us", "loop us", "ratio");

    // A name that differs from the benchmarks' own text finds nothing, and its row is left out
    // without a message.
    for (auto const* name : { "1000 pole chain", "1000 phasor-sin voices" })
    {
        auto const rt = graphResults().find ({ name, 0 });
        auto const hand = graphResults().find ({ name, 1 });

        if (rt != graphResults().end() && hand != graphResults().end())
            std::printf ("%-24s %14.1f %14.1f %8.3f\n", name, rt->second / 1000.0, hand->second / 1000.0, rt->second / hand->second);
    }

    // The budget of one sample in real time; the share is what one node takes of it.
    auto const budgetNs = 1e9 / sampleRate;
    std::printf ("\nCost per sample against the real-time budget (%.0f ns a sample at %.0f Hz, block %d = %.2f ms)\n",
                 budgetNs, sampleRate, blockSize, 1000.0 * blockSize / sampleRate);
    std::printf ("%-14s %10s %10s %14s\n", "type", "ns/sample", "% budget", "nodes/budget");

    for (auto const& t : typeBenches)
    {
        // Walks the table rather than the map, so rows keep the order of typeBenches, and types
        // that a filter left out are skipped.
        auto const it = typeResults().find (t.type);

        if (it != typeResults().end())
            std::printf ("%-14s %10.2f %10.4f %14.0f\n", t.type, it->second, 100.0 * it->second / budgetNs, budgetNs / it->second);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The reference is to the element inside typeBenches, not to a copy, so it is still valid when
    // the benchmark runs.
    for (auto const& t : typeBenches)
        benchmark::RegisterBenchmark ((std::string ("BM_Node/") + t.type).c_str(), [&t] (benchmark::State& s) { typeBench (s, t); });

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Reads the maps that the run has filled; any earlier and both tables would have no rows.
    printSummary();
    return 0;
}
