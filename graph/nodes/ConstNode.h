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
// "const": fills its output with the "value" property (1 at creation); inputs are ignored.
template <typename FloatType>
class ConstNode : public GraphNode<FloatType>
{
public:
    ConstNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~ConstNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "value" must be a number (else 5); it becomes the nearest sample value, an infinity
    // beyond the sample type's range.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "value")
        {
            if (! val.isNumber())
                return InvalidPropertyType;

            value.exchange (toSample (val.getNumber()));
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        std::fill_n (ctx.outputData[0], ctx.numSamples, value.load());
    }

private:
    // Rounds to nearest like the hardware conversion, without the undefined behaviour of
    // converting a double beyond the float range.
    static FloatType toSample (double x)
    {
        using Limits = std::numeric_limits<FloatType>;

        if (std::isnan (x))
            return Limits::quiet_NaN();

        // Half an ulp above the largest finite value: from here on the nearest is infinity.
        auto const overflowAt = static_cast<double> (Limits::max())
                              + 0.5 * (static_cast<double> (Limits::max()) - static_cast<double> (std::nextafter (Limits::max(), FloatType (0))));

        if (std::abs (x) >= overflowAt)
            return x < 0 ? -Limits::infinity() : Limits::infinity();

        return static_cast<FloatType> (x);
    }

    std::atomic<FloatType> value { FloatType (1) };
};
} // namespace elem
