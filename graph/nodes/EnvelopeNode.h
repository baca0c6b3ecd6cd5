#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "env": follows |input 2| with the attack pole coefficient of input 0 while it rises above the
// envelope and the release coefficient of input 1 otherwise.
template <typename FloatType>
class EnvelopeNode : public GraphNode<FloatType>
{
public:
    EnvelopeNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~EnvelopeNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 3)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* attack = ctx.inputData[0];
        auto const* release = ctx.inputData[1];
        auto const* x = ctx.inputData[2];

        auto e = envelope;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const v = std::abs (x[i]);
            auto const c = v <= e ? release[i] : attack[i];
            e = (e - v) * c + v;
            out[i] = e;
        }

        envelope = e;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        envelope = FloatType (0);
    }

private:
    FloatType envelope = 0;
};
} // namespace elem
