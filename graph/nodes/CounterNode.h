#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "counter": while input 0 is high it outputs 0, 1, 2, ... (one step per sample); any sample
// that is not high outputs 0 and restarts the count.
template <typename FloatType>
class CounterNode : public GraphNode<FloatType>
{
public:
    CounterNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~CounterNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* gate = ctx.inputData[0];

        auto n = count;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            if (detail::isHigh (gate[i]))
            {
                out[i] = n;
                n += FloatType (1);
            }
            else
            {
                n = FloatType (0);
                out[i] = FloatType (0);
            }
        }

        count = n;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        count = FloatType (0);
    }

private:
    FloatType count = 0;
};
} // namespace elem
