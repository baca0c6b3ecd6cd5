#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// The unary math types ("sin", "ln", "round", ...): output 0 is fn of input 0, sample by
// sample; further inputs are ignored and no input gives silence.
template <typename FloatType, FloatType (*fn) (FloatType)>
class UnaryOperationNode : public GraphNode<FloatType>
{
public:
    UnaryOperationNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~UnaryOperationNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* in = ctx.inputData[0];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
            out[i] = fn (in[i]);
    }
};
} // namespace elem
