#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/ModeProperty.h"

namespace elem
{
// "mm1p": a one-pole (trapezoidal) lowpass, highpass or allpass of input 1, its prewarped cutoff
// coefficient (see "prewarp") on input 0, limited to [0, 0.9999].
template <typename FloatType>
class MultiMode1p : public GraphNode<FloatType>
{
public:
    enum Mode : int32_t
    {
        Lowpass = 0,
        Highpass = 2,
        Allpass = 4,
    };

    MultiMode1p (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~MultiMode1p() override = default;

    using GraphNode<FloatType>::setProperty;

    // "mode" must be a string (else 5): "lowpass", "highpass" or "allpass"; any other string is
    // stored and leaves the mode as it was.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "mode")
        {
            auto const result = detail::storeModeByName (val, mode, { { "lowpass", Lowpass },
                                                                      { "highpass", Highpass },
                                                                      { "allpass", Allpass } });

            if (result != Ok)
                return result;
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

        auto const m = mode.load();
        auto const* coefficient = ctx.inputData[0];
        auto const* x = ctx.inputData[1];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const in = static_cast<double> (x[i]);
            auto const g = std::clamp (static_cast<double> (coefficient[i]), 0.0, maxCoefficient);
            auto const v = (in - z) * (g / (g + 1.0));
            auto const lp = z + v;
            z = lp + v;

            if (m == Highpass)
                out[i] = x[i] - static_cast<FloatType> (lp);
            else if (m == Allpass)
                out[i] = static_cast<FloatType> (2.0 * lp - in);
            else
                out[i] = static_cast<FloatType> (lp);
        }
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        z = 0.0;
    }

private:
    static constexpr double maxCoefficient = 0.9999;

    std::atomic<int32_t> mode { Lowpass };
    double z = 0.0;
};
} // namespace elem
