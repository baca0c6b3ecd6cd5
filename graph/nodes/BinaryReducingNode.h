#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// The reducing types ("add", "sub", "div", "min", ...): folds all inputs left to right,
// out = op(op(in0, in1), in2) ...; one input passes through unchanged, none gives silence.
template <typename FloatType, typename BinaryOp>
class BinaryReducingNode : public GraphNode<FloatType>
{
public:
    BinaryReducingNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~BinaryReducingNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, numSamples, FloatType (0));
            return;
        }

        if (ctx.inputData[0] != out)
            std::copy_n (ctx.inputData[0], numSamples, out);

        for (std::size_t k = 1; k < ctx.numInputChannels; ++k)
        {
            auto const* in = ctx.inputData[k];

            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] = op (out[i], in[i]);
        }
    }

private:
    BinaryOp op;
};
} // namespace elem
