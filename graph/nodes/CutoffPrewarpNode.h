#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
// "prewarp": the one-pole coefficient tan(pi fc / fs) of the cutoff fc in Hz on input 0, as
// "mm1p" takes it.
template <typename FloatType>
class CutoffPrewarpNode : public GraphNode<FloatType>
{
public:
    CutoffPrewarpNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~CutoffPrewarpNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const* cutoff = ctx.inputData[0];
        auto const samplePeriod = 1.0 / this->getSampleRate();

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
            out[i] = static_cast<FloatType> (std::tan (static_cast<double> (cutoff[i]) * twoPi * samplePeriod * 0.5));
    }

private:
    static constexpr double twoPi = 6.283185307179586;
};
} // namespace elem
