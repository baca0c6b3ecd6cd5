// ns per sample of the sample and table players, the analysis and capture nodes and the sample
// sequencers at block 512, 48 kHz, each through its registered factory, with the share of the
// real-time budget and the ratio to a plain block copy measured in the same run.
#include "graph/AudioBufferResource.h"
#include "graph/SharedResourceMap.h"
#include "bench/support/TimeUnits.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Runs each node type alone, with no runtime around it. registerAll turns a table of entries into
// benchmarks, and renderType builds the node for one entry, feeds it from a Block and drains its
// events by hand. SummaryReporter keeps the time of every finished run while the normal table
// prints, and printSummary sets those times against the copy baseline and the real-time budget.
// Registration must come before the run, and the summary after it.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Used both to register the baseline and to find its row again in printSummary.
constexpr char const* baselineName = "BlockCopy";

using Node = elem::GraphNode<float>;
namespace js = elem::js;

// Walks all registered types and calls only the factory whose name matches. The result is null
// when none does, so the type of each entry must be a name that forEach reports.
std::shared_ptr<Node> makeNode (std::string const& type)
{
    std::shared_ptr<Node> node;
    elem::DefaultNodeTypes<float>::forEach ([&] (std::string const& name, auto&& factory) {
        if (name == type)
            node = factory (1, sampleRate, blockSize);
    });
    return node;
}

// A node's inputs: 0 is a trigger/gate (one rise per 4 blocks) or, for the sequencers, a time
// counting samples; the others are a sine.
struct Block
{
    // The pointer lists refer to the vectors' own storage, so the vectors must not be resized, and
    // a copied Block would still point into its source.
    explicit Block (std::size_t numInputs, std::size_t numOutputs)
        : inputs (numInputs, std::vector<float> (blockSize)), outputs (numOutputs, std::vector<float> (blockSize))
    {
        for (auto& in : inputs)
            inPtrs.push_back (in.data());
        for (auto& out : outputs)
            outPtrs.push_back (out.data());
        // Starts at channel 1 because next() rewrites channel 0 for every block. The sine is
        // shifted to lie between 0 and 1 and repeats unchanged in each block.
        for (std::size_t c = 1; c < numInputs; ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs[c][std::size_t (i)] = 0.5f * std::sin (0.01f * float (i)) + 0.5f;
    }

    // With time set, block 2 carries 1024 to 1535. Otherwise whole blocks are 1, 1, 1, 0, so the
    // gate rises at blocks 4, 8 and so on. It writes to input 0, so a Block needs at least one
    // input.
    void next (bool time)
    {
        for (int i = 0; i < blockSize; ++i)
            inputs[0][std::size_t (i)] = time ? float (count * blockSize + i) : float (count % 4 != 3);
        ++count;
    }

    // The context only borrows the pointer lists, so it must not outlive this Block.
    elem::BlockContext<float> context()
    {
        elem::BlockContext<float> ctx;
        ctx.inputData = inPtrs.data();
        ctx.numInputChannels = inPtrs.size();
        ctx.outputData = outPtrs.data();
        ctx.numOutputChannels = outPtrs.size();
        ctx.numSamples = blockSize;
        return ctx;
    }

    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float const*> inPtrs;
    std::vector<float*> outPtrs;
    int count = 0;
};

// The order matters: the resource is added first, then the properties that name it are set, then
// the node is warmed up, and only then does the timed loop begin.
void renderType (benchmark::State& state, std::string const& type, std::map<std::string, js::Value> const& properties,
                 std::size_t numInputs, std::size_t numOutputs, bool time)
{
    elem::SharedResourceMap resources;
    // Two channels of ten seconds at 48 kHz, 480,000 samples each.
    std::vector<std::vector<float>> buffer (2, std::vector<float> (48000 * 10));
    for (std::size_t i = 0; i < buffer[0].size(); ++i)
        buffer[0][i] = buffer[1][i] = std::sin (0.03f * float (i));
    resources.add ("buffer", std::make_shared<elem::AudioBufferResource> (std::move (buffer)));

    auto node = makeNode (type);
    // The map is walked in key order, not in the order an entry lists its properties: a sequencer
    // gets duration, path, seq, shift and stretch.
    for (auto const& [key, value] : properties)
        node->setProperty (key, value, resources);
    node->setProperty ("_internal:numChildren", js::Value (double (numInputs)));

    Block block (numInputs, numOutputs);
    elem::NodeEventCallback drop = [] (std::string const&, js::Value) {};
    auto run = [&] {
        block.next (time);
        auto const ctx = block.context();
        node->process (ctx);
        benchmark::DoNotOptimize (block.outputs[0][0]);
    };

    // 16 blocks take the gate through four full cycles, or the time input through 8,192 samples,
    // before anything is timed.
    for (int warm = 0; warm < 16; ++warm)
        run();
    int sinceTick = 0;
    for (auto _ : state)
    {
        run();
        // Three blocks are 1,536 samples, or 32 ms. The drain runs with the clock paused, so the
        // result covers process() without event delivery.
        if (++sinceTick == 3) // the timer drains about every 3 blocks of 512 at 48 kHz
        {
            state.PauseTiming();
            node->processEvents (drop);
            sinceTick = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * blockSize);
    state.counters["block"] = blockSize;
}

// A single event at time 0 with value 1. No later event follows.
js::Value playAll()
{
    return js::Value (js::Array { js::Value (js::Object { { "time", js::Value (0) }, { "value", js::Value (1) } }) });
}

void registerAll()
{
    auto const path = js::Value ("buffer");
    // The duration grows with the stretch: 480,000 samples at 1, 960,000 at 2 and 240,000 at 0.5.
    auto const seq = [&] (double stretch, double shift) {
        return std::map<std::string, js::Value> { { "path", path }, { "seq", playAll() }, { "duration", js::Value (48000.0 * 10 * stretch) },
                                                  { "stretch", js::Value (stretch) }, { "shift", js::Value (shift) } };
    };

    // name is only the label in the tables, while type must match a registered node type. inputs
    // and outputs size the Block, and time picks what its input 0 carries.
    struct Entry
    {
        std::string name, type;
        std::map<std::string, js::Value> properties;
        std::size_t inputs, outputs;
        bool time;
    };

    std::vector<Entry> const entries {
        { "sample", "sample", { { "path", path }, { "mode", js::Value ("loop") } }, 2, 1, false },
        { "mc.sample (2 channels)", "mc.sample", { { "path", path }, { "mode", js::Value ("loop") }, { "playbackRate", js::Value (1.5) } }, 1, 2, false },
        { "table", "table", { { "path", path } }, 1, 1, false },
        { "mc.table (2 channels)", "mc.table", { { "path", path } }, 1, 2, false },
        { "meter", "meter", {}, 1, 1, false },
        { "scope (4 channels)", "scope", { { "channels", js::Value (4) } }, 4, 1, false },
        { "snapshot", "snapshot", {}, 2, 1, false },
        { "capture", "capture", {}, 2, 1, false },
        { "mc.capture (2 channels)", "mc.capture", {}, 3, 2, false },
        { "sampleseq", "sampleseq", seq (1, 0), 1, 1, true },
        { "mc.sampleseq (2 channels)", "mc.sampleseq", seq (1, 0), 1, 2, true },
        { "sampleseq2 stretch 1", "sampleseq2", seq (1, 0), 1, 1, true },
        { "sampleseq2 stretch 2 shift +7", "sampleseq2", seq (2, 7), 1, 1, true },
        { "mc.sampleseq2 stretch 1", "mc.sampleseq2", seq (1, 0), 1, 2, true },
        { "mc.sampleseq2 stretch 0.5 shift -12", "mc.sampleseq2", seq (0.5, -12), 1, 2, true },
    };

    benchmark::RegisterBenchmark (baselineName, [] (benchmark::State& state) {
        std::vector<float> in (blockSize, 0.5f), out (blockSize);
        for (auto _ : state)
        {
            std::copy (in.begin(), in.end(), out.begin());
            benchmark::DoNotOptimize (out[0]);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed (int64_t (state.iterations()) * blockSize);
        state.counters["block"] = blockSize;
    });

    // The entry is captured by value because the vector is gone when registerAll returns, before
    // any benchmark runs.
    for (auto const& e : entries)
        benchmark::RegisterBenchmark (e.name.c_str(), [e] (benchmark::State& state) { renderType (state, e.type, e.properties, e.inputs, e.outputs, e.time); });
}

// Adds to the console output rather than replacing it. The same object has to be passed to the run
// and then asked for the summary, because the rows live in it.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        // Keeps real runs and leaves out failed ones and the aggregates that repetitions add. The
        // time is per iteration, hence per block: 5,120 ns gives 10 ns per sample.
        for (auto const& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                rows.emplace_back (run.benchmark_name(), run.GetAdjustedRealTime() * vorn::bench::nanosecondsPer (run.time_unit) / blockSize);
    }

    void printSummary() const
    {
        // Stays 0 when a filter left the copy out. The last column then prints 0.0 instead of
        // dividing by zero.
        double baseline = 0;
        for (auto const& [name, ns] : rows)
            if (name == baselineName)
                baseline = ns;

        // 1e9 / 48,000 is about 20,833 ns, so a node that takes 20.8 ns per sample uses 0.1% of
        // the budget.
        auto const budget = 1.0e9 / sampleRate;
        std::printf ("\n%-40s %10s %12s %12s\n", "node", "ns/sample", "% of budget", "x copy");
        for (auto const& [name, ns] : rows)
            std::printf ("%-40s %10.2f %11.3f%% %12.1f\n", name.c_str(), ns, 100.0 * ns / budget, baseline > 0 ? ns / baseline : 0.0);
        std::printf ("(budget: %.0f ns per sample: a block of %d in %.2f ms at 48 kHz)\n", budget, blockSize, 1000.0 * blockSize / sampleRate);
    }

private:
    std::vector<std::pair<std::string, double>> rows;
};
} // namespace

int main (int argc, char** argv)
{
    // Must precede the run, which picks from the benchmarks registered by then.
    registerAll();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
