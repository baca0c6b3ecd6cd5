#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/Json.h"
#include "graph/Runtime.h"
#include "graph/nodes/DefaultNodeTypes.h"

// The new types in a running graph: properties from instruction batches, sequences and lines
// handed over between blocks, sample rates from the runtime.
namespace
{
using Channel = std::vector<float>;

class SignalGraph
{
public:
    SignalGraph (double sampleRate, std::size_t blockSizeToUse, std::string const& instructions)
        : runtime (sampleRate, static_cast<int> (blockSizeToUse)), blockSize (blockSizeToUse)
    {
        elem::DefaultNodeTypes<float>::registerInto (runtime);
        // root 1 plays at once into host output 0
        result = apply (R"([0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], )" + instructions + R"(, [4, [1]], [5])");
    }

    int apply (std::string const& instructions)
    {
        return runtime.applyInstructions (elem::js::parseJSON ("[" + instructions + "]").getArray());
    }

    // One block with host input 0 as given (zeros when empty); host output 0.
    Channel render (Channel input = {})
    {
        input.resize (blockSize, 0.0f);
        Channel out0 (blockSize), out1 (blockSize);
        float const* inputs[] { input.data() };
        float* outputs[] { out0.data(), out1.data() };
        runtime.process (inputs, 1, outputs, 2, blockSize, nullptr);
        return out0;
    }

    elem::Runtime<float> runtime;
    std::size_t blockSize;
    int result = -1;
};

TEST (SignalGraphRender, SampleRateNodeOutputsTheRuntimesRate)
{
    SignalGraph graph (44100.0, 32, R"([0, 2, "sr"], [2, 1, 2, 0])");
    ASSERT_EQ (graph.result, 0);
    graph.render();
    EXPECT_EQ (graph.render(), Channel (32, 44100.0f));
}

TEST (SignalGraphRender, SampleDelayOfTheHostInput)
{
    SignalGraph graph (48000.0, 32, R"([0, 2, "sdelay"], [3, 2, "size", 10], [2, 1, 2, 0])");
    ASSERT_EQ (graph.result, 0);

    Channel impulse (32, 0.0f);
    impulse[30] = 1.0f;
    EXPECT_EQ (graph.render (impulse), Channel (32, 0.0f));

    auto const out = graph.render();
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], i == 8 ? 1.0f : 0.0f) << i;
}

TEST (SignalGraphRender, SequenceSteppedByHostTriggersAndReplacedBetweenBlocks)
{
    SignalGraph graph (48000.0, 4, R"([0, 2, "seq"], [3, 2, "seq", [1, 2, 3]], [3, 2, "hold", true], [2, 1, 2, 0])");
    ASSERT_EQ (graph.result, 0);
    graph.render(); // the root's first sample starts its fade

    EXPECT_EQ (graph.render ({ 1, 0, 1, 0 }), (Channel { 1, 1, 2, 2 }));

    // a batch that ends in a refused value still hands over what came before it
    EXPECT_EQ (graph.apply (R"([3, 2, "seq", [7, 8, 9]], [3, 2, "offset", -1], [5])"), 6);
    EXPECT_EQ (graph.render ({ 1, 0, 0, 0 }), (Channel { 9, 9, 9, 9 }));
}
} // namespace
