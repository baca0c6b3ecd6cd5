#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// The binary types ("le", "pow", "eq", "and", ...): output 0 is op(a, b) of inputs 0 and 1,
// sample by sample; further inputs are ignored and fewer than two give silence. A comparison
// that yields bool gives 1 or 0.
template <typename FloatType, typename BinaryOp>
class BinaryOperationNode : public GraphNode<FloatType>
{
public:
    BinaryOperationNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~BinaryOperationNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* a = ctx.inputData[0];
        auto const* b = ctx.inputData[1];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
            out[i] = static_cast<FloatType> (op (a[i], b[i]));
    }

private:
    BinaryOp op;
};
} // namespace elem
