#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "latch": on a latch edge of input 0 (from zero to above epsilon) takes input 1 and outputs it
// until the next edge; 0 before the first.
template <typename FloatType>
class LatchNode : public GraphNode<FloatType>
{
public:
    LatchNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~LatchNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* trigger = ctx.inputData[0];
        auto const* signal = ctx.inputData[1];

        auto value = held;
        auto lastTrigger = previousTrigger;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            if (detail::isLatchEdge (lastTrigger, trigger[i]))
                value = signal[i];

            lastTrigger = trigger[i];
            out[i] = value;
        }

        held = value;
        previousTrigger = lastTrigger;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        previousTrigger = FloatType (0);
        held = FloatType (0);
    }

private:
    FloatType previousTrigger = 0;
    FloatType held = 0;
};
} // namespace elem
