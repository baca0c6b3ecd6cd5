#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "biquad": one second-order section in transposed direct form II, its coefficients b0, b1, b2,
// a1, a2 taken per sample from inputs 0 to 4, the signal from input 5 (a0 is 1).
template <typename FloatType>
class BiquadFilterNode : public GraphNode<FloatType>
{
public:
    BiquadFilterNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~BiquadFilterNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 6)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* b0 = ctx.inputData[0];
        auto const* b1 = ctx.inputData[1];
        auto const* b2 = ctx.inputData[2];
        auto const* a1 = ctx.inputData[3];
        auto const* a2 = ctx.inputData[4];
        auto const* x = ctx.inputData[5];

        auto z1 = s1, z2 = s2;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const in = x[i];
            auto const y = b0[i] * in + z1;
            z1 = (b1[i] * in - a1[i] * y) + z2;
            z2 = in * b2[i] - a2[i] * y;
            out[i] = y;
        }

        s1 = z1;
        s2 = z2;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        s1 = FloatType (0);
        s2 = FloatType (0);
    }

private:
    FloatType s1 = 0;
    FloatType s2 = 0;
};
} // namespace elem
