/*
 * Delays a signal by carrying one sample in a member, so the delay runs on across block borders:
 * inputs 1, 2, 3 give 0, 1, 2, and the next block starts with 3.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "z": input 0 one sample late (0 first).
template <typename FloatType>
class SingleSampleDelayNode : public GraphNode<FloatType>
{
public:
    SingleSampleDelayNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~SingleSampleDelayNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            // The carried sample is kept here, so it comes out first once an input is connected
            // again.
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* x = ctx.inputData[0];

        auto last = previous;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            // Read before out is written, so both may be the same buffer.
            auto const current = x[i];
            out[i] = last;
            last = current;
        }

        previous = last;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        previous = FloatType (0);
    }

private:
    FloatType previous = 0;
};
} // namespace elem
