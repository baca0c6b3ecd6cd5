/*
 * Calls process() directly on a node of each math type, with zero to three inputs, and expects the
 * allocation counter to stay at zero. Buffers, node and context are all set up before the counter
 * starts, so it covers the process() call alone.
 */
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::mathNodeTypes;
using vorn::test::NodeRig;

// process() runs on the audio thread: no type may allocate or free there, whatever its inputs.
TEST (MathNodeAllocation, ProcessAllocatesNothing)
{
    NodeRig rig;
    constexpr std::size_t numSamples = 256;
    std::vector<float> a (numSamples, 0.5f), b (numSamples, -2.0f), c (numSamples, 3.0f);
    std::vector<float> out0 (numSamples), out1 (numSamples);
    float const* inputs[] { a.data(), b.data(), c.data() };
    float* outputs[] { out0.data(), out1.data() };

    for (auto const& type : mathNodeTypes())
    {
        auto node = rig.make (type);
        // Both properties go to every type without a check: "in" and "const" use one each, the
        // others just store them.
        node->setProperty ("channel", elem::js::Value (1));
        node->setProperty ("value", elem::js::Value (0.25));

        for (std::size_t numInputs = 0; numInputs <= 3; ++numInputs)
        {
            elem::BlockContext<float> ctx;
            // The array holds three pointers throughout; numInputChannels alone tells the node how
            // many of them count.
            ctx.inputData = inputs;
            ctx.numInputChannels = numInputs;
            ctx.outputData = outputs;
            ctx.numOutputChannels = 2;
            ctx.numSamples = numSamples;

            vorn::test::ScopedAllocationCounter counter;
            node->process (ctx);
            EXPECT_EQ (counter.total(), 0u) << type << " with " << numInputs << " inputs";
        }
    }
}
} // namespace
