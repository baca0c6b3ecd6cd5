#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "pole": y = c y + x, with the pole coefficient c from input 0 and x from input 1.
template <typename FloatType>
class OnePoleNode : public GraphNode<FloatType>
{
public:
    OnePoleNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~OnePoleNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* c = ctx.inputData[0];
        auto const* x = ctx.inputData[1];

        // The state lives in a local: the output could alias a member.
        auto state = y;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            state = c[i] * state + x[i];
            out[i] = state;
        }

        y = state;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        y = FloatType (0);
    }

private:
    FloatType y = 0;
};
} // namespace elem
