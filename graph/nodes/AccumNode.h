#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "accum": the running sum of input 0, current sample included; an increase of input 1 starts
// the sum again from that sample.
template <typename FloatType>
class AccumNode : public GraphNode<FloatType>
{
public:
    AccumNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~AccumNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* x = ctx.inputData[0];
        auto const* reset = ctx.inputData[1];

        auto total = sum;
        auto lastReset = previousReset;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const base = detail::isIncrease (lastReset, reset[i]) ? FloatType (0) : total;
            lastReset = reset[i];
            total = x[i] + base;
            out[i] = total;
        }

        sum = total;
        previousReset = lastReset;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        previousReset = FloatType (0);
        sum = FloatType (0);
    }

private:
    FloatType previousReset = 0;
    FloatType sum = 0;
};
} // namespace elem
