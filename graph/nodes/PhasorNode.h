#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "phasor" and "sphasor": a ramp from 0 to 1 at the frequency in Hz of input 0, output before
// each step (so the first sample is 0). With WithReset ("sphasor") an increase of input 1 starts
// the ramp again from 0 on that sample.
template <typename FloatType, bool WithReset>
class PhasorNode : public GraphNode<FloatType>
{
public:
    PhasorNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~PhasorNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        constexpr std::size_t inputsNeeded = WithReset ? 2 : 1;
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < inputsNeeded)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const factor = FloatType (1) / static_cast<FloatType> (this->getSampleRate());
        auto const* freq = ctx.inputData[0];
        auto p = phase;
        auto lastReset = previousReset;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            if constexpr (WithReset)
            {
                auto const r = ctx.inputData[1][i];

                if (detail::isIncrease (lastReset, r))
                    p = FloatType (0);

                lastReset = r;
            }

            out[i] = p;
            auto const x = freq[i] * factor + p;
            p = x - std::floor (x);
        }

        phase = p;
        previousReset = lastReset;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        phase = FloatType (0);
        previousReset = FloatType (0);
    }

private:
    FloatType previousReset = 0;
    FloatType phase = 0;
};
} // namespace elem
