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

        auto const* first = ctx.inputData[0];

        if (ctx.numInputChannels == 1)
        {
            if (first != out)
                std::copy_n (first, numSamples, out);

            return;
        }

        // One pass for the first two inputs, then every further one folded in place.
        auto const* second = ctx.inputData[1];

        for (std::size_t i = 0; i < numSamples; ++i)
            out[i] = op (first[i], second[i]);

        for (std::size_t k = 2; k < ctx.numInputChannels; ++k)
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
