/*
 * Runs math nodes inside a whole Runtime, from a JSON instruction batch to the samples on the
 * host's output. MathGraph registers the node types, fills fixed host inputs, applies the batch
 * and then renders blocks on request; its result must be checked before its output means anything.
 * The tests compare settled output with a formula per sample, check the return codes and pending
 * sequences of batches, change a value between blocks and count allocations while rendering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"
#include "support/AllocationCounter.h"
#include "NodeTestRig.h"

namespace
{
namespace js = elem::js;
using Channel = std::vector<float>;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
// MathGraph lists its input pointers by hand, one for each of these four, so a change here needs a
// change there too.
constexpr std::size_t numHostInputs = 4;
// Longer than the roots' 20 ms fade-in, so the last block plays at full gain.
constexpr int blocksToSettle = 20;

// Four host inputs; input k at sample i is (k + 1) / 8 - i / 64.
float hostSample (std::size_t k, std::size_t i)
{
    // Input 1 at sample 16 is 2/8 - 16/64 = 0. The values are multiples of 1/64 and so exact in
    // float, and they take both signs within a block.
    return static_cast<float> (k + 1) / 8.0f - static_cast<float> (i) / 64.0f;
}

// Renders the graph of a batch under root 1 (which it must create) and returns the host's
// output channel 0 of the last block.
class MathGraph
{
public:
    // The instructions come as a comma-separated list without outer brackets. The constructor
    // leaves the return code in result and renders nothing, so a committed batch is still pending
    // afterwards.
    explicit MathGraph (std::string const& instructions)
    {
        // Has to come before the batch, whose create instructions refer to the types by name.
        elem::DefaultNodeTypes<float>::registerInto (runtime);

        for (std::size_t k = 0; k < numHostInputs; ++k)
            for (std::size_t i = 0; i < blockSize; ++i)
                inputs[k][i] = hostSample (k, i);

        // The appended [4, [1]] activates root 1 and [5] commits. A batch that fails earlier
        // reaches neither of them.
        auto const batch = js::parseJSON ("[" + instructions + ", [4, [1]], [5]]");
        result = runtime.applyInstructions (batch.getArray());
    }

    Channel const& renderBlock()
    {
        // The same input samples go in for each block, so sample i of a settled block depends on i
        // alone and not on how many blocks came before.
        runtime.process (inputPtrs.data(), inputPtrs.size(), outputPtrs.data(), outputPtrs.size(), blockSize, nullptr);
        return outputs[0];
    }

    // At 48 kHz the 20 ms fade takes 960 samples, or 15 blocks of 64; the 20 blocks rendered here
    // make 1280 samples.
    Channel const& settle()
    {
        for (int b = 0; b < blocksToSettle; ++b)
            renderBlock();
        return outputs[0];
    }

    elem::Runtime<float> runtime { sampleRate, blockSize };
    // Starts at -1, which matches none of the codes the tests expect, so it can't pass for an
    // applied batch.
    int result = -1;

private:
    // A number does not convert implicitly to a Channel, so these braces pick the count-and-value
    // constructor: four channels of 64 zeros.
    std::vector<Channel> inputs { numHostInputs, Channel (blockSize) };
    std::vector<Channel> outputs { 2, Channel (blockSize) };
    // Points into the channels above, so it must stay declared after them, and the channels must
    // not be resized or replaced while the graph is in use.
    std::vector<float const*> inputPtrs { inputs[0].data(), inputs[1].data(), inputs[2].data(), inputs[3].data() };
    std::vector<float*> outputPtrs { outputs[0].data(), outputs[1].data() };
};

struct GraphCase
{
    char const* name;
    char const* instructions;
    // Gives the wanted value of sample i within one settled block, at full root gain.
    std::function<float (std::size_t i)> expected;
};

// Root 1 plays into host output 0; ids above 1 are the math nodes below it.
std::vector<GraphCase> const graphCases {
    { "mul(const 0.5, in channel 1)",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "mul"], [0, 3, "const"], [3, 3, "value", 0.5],
         [0, 4, "in"], [3, 4, "channel", 1], [2, 1, 2, 0], [2, 2, 3, 0], [2, 2, 4, 0])",
      [] (std::size_t i) { return 0.5f * hostSample (1, i); } },
    { "in without children, channel 2, picks host input 2",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "in"], [3, 2, "channel", 2], [2, 1, 2, 0])",
      [] (std::size_t i) { return hostSample (2, i); } },
    { "in with channel 7 of four host inputs is silent",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "in"], [3, 2, "channel", 7], [2, 1, 2, 0])",
      [] (std::size_t) { return 0.0f; } },
    { "add without children sums the host inputs",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "add"], [2, 1, 2, 0])",
      [] (std::size_t i) { return hostSample (0, i) + hostSample (1, i) + hostSample (2, i) + hostSample (3, i); } },
    { "sub(const 10, const 3, const 2)",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "sub"], [0, 3, "const"], [3, 3, "value", 10],
         [0, 4, "const"], [3, 4, "value", 3], [0, 5, "const"], [3, 5, "value", 2],
         [2, 1, 2, 0], [2, 2, 3, 0], [2, 2, 4, 0], [2, 2, 5, 0])",
      [] (std::size_t) { return 5.0f; } },
    { "div by a zero const is silent",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "div"], [0, 3, "in"], [0, 4, "const"], [3, 4, "value", 0],
         [2, 1, 2, 0], [2, 2, 3, 0], [2, 2, 4, 0])",
      [] (std::size_t) { return 0.0f; } },
    { "a shared child feeds both inputs: ge(in 3, in 3) is 0, geq is 1, summed",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "add"], [0, 3, "ge"], [0, 4, "geq"],
         [0, 5, "in"], [3, 5, "channel", 3],
         [2, 1, 2, 0], [2, 2, 3, 0], [2, 2, 4, 0], [2, 3, 5, 0], [2, 3, 5, 0], [2, 4, 5, 0], [2, 4, 5, 0])",
      [] (std::size_t) { return 1.0f; } },
    { "round(mul(in 0, const 8)) of a chain",
      R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "round"], [0, 3, "mul"], [0, 4, "in"], [0, 5, "const"],
         [3, 5, "value", 8], [2, 1, 2, 0], [2, 2, 3, 0], [2, 3, 4, 0], [2, 3, 5, 0])",
      [] (std::size_t i) { return std::round (8.0f * hostSample (0, i)); } },
};

// Each case gets its own runtime, so node ids can repeat between cases. Two rows worth tracing:
// sub folds from the left, 10 - 3 - 2 = 5, and the round chain gives round(1 - i / 8), which at i
// = 4 is round(0.5) = 1 and at i = 12 is round(-0.5) = -1.
TEST (MathGraphRender, RendersTheExpectedSamples)
{
    for (auto const& c : graphCases)
    {
        MathGraph graph (c.instructions);
        ASSERT_EQ (graph.result, 0) << c.name;

        auto const& out = graph.settle();

        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ (out[i], c.expected (i)) << c.name << ", sample " << i;
    }
}

TEST (MathGraphRender, TheRuntimeCreatesEveryMathTypeByName)
{
    elem::Runtime<float> runtime { sampleRate, blockSize };
    elem::DefaultNodeTypes<float>::registerInto (runtime);
    int nodeId = 1;

    for (auto const& type : vorn::test::mathNodeTypes())
    {
        auto const batch = js::Array { js::Value (js::Array { js::Value (0), js::Value (nodeId), js::Value (type) }) };
        ASSERT_EQ (runtime.applyInstructions (batch), 0) << type;

        // All types share one runtime, so the id moves on after the lookup and the next type gets
        // a node of its own.
        auto const node = runtime.getNode (nodeId++);
        ASSERT_NE (node, nullptr) << type;
        EXPECT_EQ (node->getBlockSize(), static_cast<std::size_t> (blockSize)) << type;
        EXPECT_EQ (node->getSampleRate(), sampleRate) << type;
    }
}

TEST (MathGraphRender, ABadPropertyKindEndsTheBatchWithItsCode)
{
    struct BadCase
    {
        char const* instructions;
        // Also decides the second check below: 0 means that the batch got as far as its commit.
        int expectedCode;
    };

    BadCase const cases[] {
        { R"([0, 1, "root"], [0, 2, "in"], [3, 2, "channel", "1"])", 5 },
        { R"([0, 1, "root"], [0, 2, "const"], [3, 2, "value", true])", 5 },
        { R"([0, 1, "root"], [0, 2, "const"], [3, 2, "value", null])", 5 },
        { R"([0, 1, "root"], [0, 2, "sin"], [3, 2, "value", "anything"])", 0 },
    };

    for (auto const& c : cases)
    {
        MathGraph graph (c.instructions);
        EXPECT_EQ (graph.result, c.expectedCode) << c.instructions;
        // the batch stops before its commit
        EXPECT_EQ (graph.runtime.numPendingSequences(), c.expectedCode == 0 ? 1u : 0u) << c.instructions;
    }
}

TEST (MathGraphRender, AValueSetBetweenBlocksTakesEffectInTheNextBlock)
{
    MathGraph graph (R"([0, 1, "root"], [3, 1, "channel", 0], [0, 2, "const"], [3, 2, "value", 0.25], [2, 1, 2, 0])");
    ASSERT_EQ (graph.result, 0);
    EXPECT_EQ (graph.settle(), Channel (blockSize, 0.25f));

    // This batch has no commit: a property set on an existing node takes effect without a new
    // sequence. The fade-in is over by now, so the next block can be compared exactly with -4.
    ASSERT_EQ (graph.runtime.applyInstructions (js::parseJSON (R"([[3, 2, "value", -4]])").getArray()), 0);
    EXPECT_EQ (graph.renderBlock(), Channel (blockSize, -4.0f));
}

TEST (MathGraphRender, RenderingTheMathGraphAllocatesNothing)
{
    MathGraph graph (graphCases.front().instructions);
    ASSERT_EQ (graph.result, 0);
    graph.renderBlock(); // takes the committed sequence

    // Constructed after the graph is built and its first block rendered, so that setup and the
    // sequence change stay out of the count. settle() returns a reference and copies no samples.
    vorn::test::ScopedAllocationCounter counter;
    graph.settle();
    EXPECT_EQ (counter.total(), 0u);
}
} // namespace
