#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/PropertyNumbers.h"
#include "graph/nodes/SignalRules.h"

namespace elem
{
// "maxhold": the maximum of input 0 (signed), held for "hold" milliseconds after it was taken
// and then replaced by the current input; an increase of input 1 starts again from the current
// input. Without "hold" the maximum is held until a reset.
template <typename FloatType>
class MaxHold : public GraphNode<FloatType>
{
public:
    MaxHold (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~MaxHold() override = default;

    using GraphNode<FloatType>::setProperty;

    // "hold" (ms) must be a number (else 5); the hold length is the low 32 bits of the length in
    // samples truncated to 64 bits. A length that is not finite or beyond 64 bits gives 6.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "hold")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            auto const samples = detail::truncateToLow32 (this->getSampleRate() * 0.001 * val.getNumber());

            if (! samples)
                return InvalidPropertyValue;

            holdSamples.exchange (*samples);
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 2)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const hold = holdSamples.load();
        auto const* x = ctx.inputData[0];
        auto const* reset = ctx.inputData[1];

        auto peak = maximum;
        auto since = samplesSinceMaximum;
        auto lastReset = previousReset;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            if (detail::isIncrease (lastReset, reset[i]) || ++since >= hold || x[i] > peak)
            {
                peak = x[i];
                since = 0;
            }

            out[i] = peak;
            lastReset = reset[i];
        }

        maximum = peak;
        samplesSinceMaximum = since;
        previousReset = lastReset;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        previousReset = FloatType (0);
        samplesSinceMaximum = 0;
        maximum = FloatType (0);
    }

private:
    FloatType previousReset = 0;
    std::atomic<uint32_t> holdSamples { 4294967295u };
    uint32_t samplesSinceMaximum = 0;
    FloatType maximum = 0;
};
} // namespace elem
