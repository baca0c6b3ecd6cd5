/*
 * Counts heap operations during process() for thirteen node types that play, sequence, meter or
 * record. Properties are set and events are drained outside the counted scope, where allocation is
 * allowed. Rounds bring new property values, and the blocks within a round vary the inputs and the
 * number of outputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AllocationCounter.h"
#include "BufferNodeRig.h"

namespace
{
using vorn::test::BufferNodeRig;
using vorn::test::Channel;
using vorn::test::Channels;
namespace js = elem::js;

// process() runs on the audio thread: the players, sequencers and recorders neither allocate nor
// free there, also in the blocks that take a new buffer, event list or ring.
TEST (BufferNodeAllocation, ProcessAllocatesNothing)
{
    std::vector<std::string> const types {
        "sample", "mc.sample", "table", "mc.table", "meter", "scope", "snapshot", "capture", "mc.capture",
        "sampleseq", "mc.sampleseq", "sampleseq2", "mc.sampleseq2",
    };

    constexpr std::size_t numSamples = BufferNodeRig::blockSize;
    Channel gate (numSamples, 1.0f), signal (numSamples, 0.25f), time (numSamples);
    for (std::size_t i = 0; i < numSamples; ++i)
        gate[i] = i % 16 < 8 ? 1.0f : 0.0f;
    Channels out (2, Channel (numSamples));
    float* outputs[] { out[0].data(), out[1].data() };

    for (auto const& type : types)
    {
        BufferNodeRig rig;
        rig.addBuffer ("b", { Channel (10000, 0.5f), Channel (10000, -0.5f) });
        auto node = rig.make (type);
        auto const seq = js::Array { js::Value (js::Object { { "time", js::Value (0) }, { "value", js::Value (1) } }),
                                     js::Value (js::Object { { "time", js::Value (5000) }, { "value", js::Value (0) } }) };

        for (int round = 0; round < 3; ++round)
        {
            // new buffers, event lists and rings reach the audio thread in the next block
            rig.set (*node, "path", js::Value ("b"));
            rig.set (*node, "seq", js::Value (seq));
            rig.set (*node, "duration", js::Value (10000 + round));
            rig.set (*node, "stretch", js::Value (0.5 + round));
            rig.set (*node, "shift", js::Value (round * 5));
            // A changed count makes mc.capture build a new ring, so the count grows with the
            // round; a repeated one would keep the old ring.
            node->setProperty ("_internal:numChildren", js::Value (3 + round));

            for (int block = 0; block < 40; ++block)
            {
                // Time runs on from block to block, and backwards below zero in round 1, where the
                // sign is flipped.
                for (std::size_t i = 0; i < numSamples; ++i)
                    time[i] = float (block * int (numSamples) + int (i)) * (round == 1 ? -1.0f : 1.0f);

                // Even blocks feed the gate, which toggles after 8 samples, and odd blocks the
                // time ramp; the sequencers get time in both.
                float const* inputs[] { block % 2 == 0 ? gate.data() : time.data(), signal.data(), signal.data() };
                if (type.find ("sampleseq") != std::string::npos)
                    inputs[0] = time.data();

                elem::BlockContext<float> ctx;
                ctx.inputData = inputs;
                ctx.numInputChannels = 3;
                ctx.outputData = outputs;
                ctx.numOutputChannels = 1 + std::size_t (block % 2);
                ctx.numSamples = numSamples;

                // The counter is made after the context is filled and ends with the block, so the
                // setup does not count, and total() is read before a failure message is built.
                vorn::test::ScopedAllocationCounter counter;
                node->process (ctx);
                ASSERT_EQ (counter.total(), 0u) << type << " round " << round << " block " << block;
            }

            BufferNodeRig::events (*node);
        }
    }
}
} // namespace
