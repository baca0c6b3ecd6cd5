// Render cost of the runtime against a hand-written loop doing the same per-node work over the same
// buffers, and the cost of committing a 1,000-node batch. Prints the ratios after the table.
#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Each render benchmark builds a ChainGraph, whose constructor commits a chain to a real runtime
// and then borrows the addresses of the runtime's own node buffers. Both sides therefore run the
// same kernel over the same memory, and what differs is the cost of getting from node to node.
// renderBench leaves its mean time per block in results(), which printRatios reads once the
// benchmarks have run. The commit benchmarks share only makeCommitBatch: one times parsing and
// applying together, the other two time parsing and sequence building apart.
constexpr double sampleRate = 48000.0;

// The per-node work of both sides: out = in × 0.999 + 0.001.
inline void gainKernel (float const* input, float* output, std::size_t numSamples)
{
    // The fixed point is 1, so the host input of 0.5 becomes 0.5005 after one node and about 0.816
    // after 1,000. The signal never decays towards denormals, which would distort the timing.
    for (std::size_t i = 0; i < numSamples; ++i)
        output[i] = input[i] * 0.999f + 0.001f;
}

// Calls the same kernel as the baseline, so a change to the work reaches both sides. It reads
// input channel 0 without looking at the channel count, so it needs a child or a host input.
class BenchGainNode : public elem::GraphNode<float>
{
public:
    using elem::GraphNode<float>::GraphNode;

    void process (elem::BlockContext<float> const& ctx) override
    {
        gainKernel (ctx.inputData[0], ctx.outputData[0], ctx.numSamples);
    }
};

// A root over a chain of numNodes gain nodes; the first reads host input 0.
struct ChainGraph
{
    ChainGraph (int numNodesToUse, int blockSizeToUse)
        : numNodes (numNodesToUse),
          blockSize (static_cast<std::size_t> (blockSizeToUse)),
          runtime (sampleRate, blockSizeToUse),
          input (blockSize, 0.5f),
          output (2, std::vector<float> (blockSize, 0.0f))
    {
        elem::DefaultNodeTypes<float>::registerInto (runtime);
        // The type has to be registered before the batch is applied, because the batch creates
        // nodes by this name.
        runtime.registerNodeType ("benchGain", [] (int32_t id, double sr, int32_t bs) {
            return std::make_shared<BenchGainNode> (id, sr, bs);
        });

        // The first number of an instruction is its kind: 0 creates a node, 3 sets a property, 2
        // connects parent to child, 4 names the roots, 5 commits.
        elem::js::Array batch;
        batch.push_back (elem::js::Array { 0, 0, "root" });
        batch.push_back (elem::js::Array { 3, 0, "channel", 0 });
        batch.push_back (elem::js::Array { 3, 0, "fadeInMs", 0 });

        for (int id = 1; id <= numNodes; ++id)
        {
            batch.push_back (elem::js::Array { 0, id, "benchGain" });
            // The parent comes first, so id 1 hangs under root 0, id 2 under id 1, and the node
            // numNodes ends up as the leaf.
            batch.push_back (elem::js::Array { 2, id - 1, id, 0 });
        }

        batch.push_back (elem::js::Array { 4, elem::js::Array { 0 } });
        batch.push_back (elem::js::Array { 5 });

        if (runtime.applyInstructions (batch) != 0)
            throw std::runtime_error ("bench graph refused");

        // All four host input channels share one buffer. These pointers stay good only while input
        // and output are not resized.
        inputs = { input.data(), input.data(), input.data(), input.data() };
        outputs = { output[0].data(), output[1].data() };

        // Render until the root's fade-in is over, so both sides do the plain work.
        for (int i = 0; i < 4; ++i)
            renderRuntime();

        // The baseline walks the same buffers in the same order.
        auto const& map = runtime.getCurrentSequence()->bufferMap;

        // Signal flows from the leaf to the root, so the highest id comes first: with 3 nodes the
        // order is 3, 2, 1. No batch is applied after this point, so the addresses remain those of
        // the sequence being rendered.
        for (int id = numNodes; id >= 1; --id)
            chainBuffers.push_back (map.at ({ id, 0 }));

        rootBuffer = map.at ({ 0, 0 });
    }

    void renderRuntime()
    {
        runtime.process (inputs.data(), inputs.size(), outputs.data(), outputs.size(), blockSize, nullptr);
    }

    // What the render loop does for this graph, written out by hand.
    void renderBaseline()
    {
        // The last loop adds to the output, so without this clear the sum would grow from block to
        // block.
        for (auto* out : outputs)
            std::fill_n (out, blockSize, 0.0f);

        float const* in = input.data();

        for (auto* buffer : chainBuffers)
        {
            gainKernel (in, buffer, blockSize);
            in = buffer;
        }

        // The factor 1 stands for the root's gain once its fade-in is over.
        for (std::size_t i = 0; i < blockSize; ++i)
            rootBuffer[i] = in[i] * 1.0f;

        for (std::size_t i = 0; i < blockSize; ++i)
            outputs[0][i] += rootBuffer[i];
    }

    int numNodes;
    // Must stay declared ahead of input and output, whose initialisers take their length from it.
    std::size_t blockSize;
    elem::Runtime<float> runtime;
    std::vector<float> input;
    std::vector<std::vector<float>> output;
    std::vector<float const*> inputs;
    std::vector<float*> outputs;
    std::vector<float*> chainBuffers;
    float* rootBuffer = nullptr;
};

// ns per block, by (side, nodes, block size); side 0 runtime, 1 baseline.
std::map<std::tuple<int, int, int>, double>& results()
{
    static std::map<std::tuple<int, int, int>, double> r;
    return r;
}

// The side is a template argument, so the timed loop holds no branch that chooses between the two.
template <bool baseline>
void renderBench (benchmark::State& state)
{
    auto const numNodes = static_cast<int> (state.range (0));
    auto const blockSize = static_cast<int> (state.range (1));
    // Built before either clock starts, so registration, commit and warm-up are not part of the
    // result.
    ChainGraph graph (numNodes, blockSize);

    auto const start = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if constexpr (baseline)
            graph.renderBaseline();
        else
            graph.renderRuntime();

        // Makes the compiler treat the rendered samples as read, so it can't drop the work of a
        // block.
        benchmark::DoNotOptimize (graph.output[0][0]);
        benchmark::ClobberMemory();
    }

    auto const elapsed = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    auto const perBlock = elapsed / static_cast<double> (state.iterations());
    // The library may call this function several times with growing iteration counts. Assigning
    // rather than adding leaves the figure of the last call.
    results()[{ baseline ? 1 : 0, numNodes, blockSize }] = perBlock;
    state.counters["ns_per_node_block"] = perBlock / numNodes;
}

void BM_Render (benchmark::State& state)
{
    renderBench<false> (state);
}

void BM_HandWrittenLoop (benchmark::State& state)
{
    renderBench<true> (state);
}

// printRatios walks the same node counts and block sizes, so a pair added here appears in its
// table only if it is added there too.
void renderArgs (benchmark::internal::Benchmark* b)
{
    for (auto const nodes : { 10, 100, 1000 })
        for (auto const block : { 64, 512 })
            b->Args ({ nodes, block });
}

BENCHMARK (BM_Render)->Apply (renderArgs);
BENCHMARK (BM_HandWrittenLoop)->Apply (renderArgs);

//==============================================================================
constexpr int commitNodes = 1000;

// A 1,000-node batch as the script sends it: creates, property sets, connections, roots, commit.
std::string makeCommitBatch()
{
    using namespace elem::js;
    static char const* const types[] = { "const", "mul", "add", "sin", "in", "tapOut", "tapIn", "max" };
    Array batch;
    batch.push_back (Array { 0, 0, "root" });
    batch.push_back (Array { 3, 0, "channel", 0 });

    // Ids 1 to 999 plus the root make up the 1,000 nodes by which us_per_node divides.
    for (int id = 1; id < commitNodes; ++id)
    {
        auto const* type = types[id % 8];
        batch.push_back (Array { 0, id, type });

        // Ids 5 and 6 are a tapOut and a tapIn, and both get the name "tap0" because 5 / 8 and 6 /
        // 8 are 0. Ids 13 and 14 share "tap1", so each tapIn has a partner.
        if (std::string (type) == "tapOut" || std::string (type) == "tapIn")
            batch.push_back (Array { 3, id, "name", "tap" + std::to_string (id / 8) });
        else if (std::string (type) == "const")
            batch.push_back (Array { 3, id, "value", 0.5 });

        // Halving the id gives a binary tree below node 1: 2 and 3 hang under 1, 4 and 5 under 2.
        // The parent has the lower id, so it has already been created.
        batch.push_back (Array { 2, id / 2, id, 0 });
    }

    batch.push_back (Array { 4, Array { 0 } });
    batch.push_back (Array { 5 });
    return serialize (Value (batch));
}

void BM_Commit1000Nodes (benchmark::State& state)
{
    auto const text = makeCommitBatch();
    double timedNs = 0.0;

    for (auto _ : state)
    {
        // Every iteration gets an empty runtime, so the batch never meets nodes left by an earlier
        // one. Construction and registration stay off the clock.
        state.PauseTiming();
        auto runtime = std::make_unique<elem::Runtime<float>> (sampleRate, 512);
        elem::DefaultNodeTypes<float>::registerInto (*runtime);
        state.ResumeTiming();

        auto const start = std::chrono::steady_clock::now();
        auto const batch = elem::js::parseJSON (text);
        auto const result = runtime->applyInstructions (batch.getArray());
        timedNs += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();

        if (result != 0)
            state.SkipWithError ("batch refused");

        // Destroyed while the clock is paused; left to the end of the scope, the teardown of 1,000
        // nodes would count as commit time.
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }

    // Uses the function's own sum, not the library's time. 2,000,000 ns over one iteration is
    // 2,000 us, or 2 us per node.
    state.counters["us_per_node"] = timedNs / 1000.0 / (static_cast<double> (state.iterations()) * commitNodes);
}

// The parts of a commit on their own.
void BM_CommitParseOnly (benchmark::State& state)
{
    auto const text = makeCommitBatch();

    for (auto _ : state)
        benchmark::DoNotOptimize (elem::js::parseJSON (text));
}

void BM_CommitBuildOnly (benchmark::State& state)
{
    // One runtime serves all iterations: the batch is committed once, and the loop then rebuilds
    // the sequence for an unchanged graph.
    elem::Runtime<float> runtime (sampleRate, 512);
    elem::DefaultNodeTypes<float>::registerInto (runtime);

    if (runtime.applyInstructions (elem::js::parseJSON (makeCommitBatch()).getArray()) != 0)
        state.SkipWithError ("batch refused");

    for (auto _ : state)
        benchmark::DoNotOptimize (runtime.buildRenderSequence());
}

BENCHMARK (BM_Commit1000Nodes)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CommitParseOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CommitBuildOnly)->Unit (benchmark::kMillisecond);

void printRatios()
{
    std::printf ("\nRender cost against the hand-written loop (goal: ratio under 1.2 at 1000 nodes, block 512)\n");
    std::printf ("%8s %8s %16s %16s %8s\n", "nodes", "block", "runtime ns/node", "loop ns/node", "ratio");

    for (auto const nodes : { 10, 100, 1000 })
        for (auto const block : { 64, 512 })
        {
            auto const rt = results().find ({ 0, nodes, block });
            auto const hand = results().find ({ 1, nodes, block });

            // A command-line filter can leave out either side, and a ratio needs both.
            if (rt == results().end() || hand == results().end())
                continue;

            // The ratio compares whole blocks, since the node count cancels out: 1,150 ns against
            // 1,000 ns prints 1.150.
            std::printf ("%8d %8d %16.2f %16.2f %8.3f\n", nodes, block, rt->second / nodes, hand->second / nodes,
                         rt->second / hand->second);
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
    // Has to follow the run, because the benchmarks fill the map it reads.
    printRatios();
    return 0;
}
