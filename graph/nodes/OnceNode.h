#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"

namespace elem
{
// "once": after "arm" true, passes input 0 from its first increase until it first decreases,
// then disarms; outputs 0 otherwise. It starts disarmed.
template <typename FloatType>
class OnceNode : public GraphNode<FloatType>
{
public:
    OnceNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~OnceNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "arm" must be a bool (else 5). It changes only a disarmed node, so false never disarms.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "arm")
        {
            if (! val.isBool())
                return InvalidPropertyType;

            if (armed.load() == FloatType (0))
                armed.exchange (val.getBool() ? FloatType (1) : FloatType (0));
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const armedBlock = armed.load() != FloatType (0);
        auto const* x = ctx.inputData[0];

        auto open = gate;
        auto last = previousInput;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const d = x[i] - last;

            if (armedBlock && d > FloatType (0))
            {
                open = FloatType (1);
                armed.exchange (FloatType (0));
            }
            else if (d < FloatType (0))
                open = FloatType (0);

            last = x[i];
            out[i] = open * x[i];
        }

        gate = open;
        previousInput = last;
    }

private:
    std::atomic<FloatType> armed { FloatType (0) };
    FloatType gate = 0;
    FloatType previousInput = 0;
};
} // namespace elem
