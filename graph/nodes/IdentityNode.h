#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"

namespace elem
{
// "in": outputs one of its input channels, chosen by the "channel" property (0 at creation);
// a channel that names no input gives silence.
template <typename FloatType>
class IdentityNode : public GraphNode<FloatType>
{
public:
    IdentityNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~IdentityNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "channel" must be a number (else 5); it is truncated toward zero, and one that is not
    // finite or does not fit an int32 selects no input.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "channel")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            channel.exchange (toChannel (val.getNumber()));
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];
        auto const ch = channel.load();

        if (ch >= 0 && static_cast<std::size_t> (ch) < ctx.numInputChannels)
        {
            auto const* in = ctx.inputData[static_cast<std::size_t> (ch)];

            if (in != out)
                std::copy_n (in, ctx.numSamples, out);
        }
        else
            std::fill_n (out, ctx.numSamples, FloatType (0));
    }

private:
    static constexpr int32_t noChannel = std::numeric_limits<int32_t>::min();

    static int32_t toChannel (double value)
    {
        auto const truncated = std::trunc (value);

        if (! std::isfinite (truncated)
            || truncated < static_cast<double> (std::numeric_limits<int32_t>::min())
            || truncated > static_cast<double> (std::numeric_limits<int32_t>::max()))
            return noChannel;

        return static_cast<int32_t> (truncated);
    }

    std::atomic<int32_t> channel { 0 };
};
} // namespace elem
