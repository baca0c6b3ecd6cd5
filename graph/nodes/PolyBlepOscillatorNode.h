#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/GraphNode.h"

namespace elem
{
namespace detail
{
    // The waveform of a PolyBlepOscillatorNode.
    enum class BlepMode : int
    {
        Saw = 0,
        Square = 1,
        Triangle = 2,
    };
} // namespace detail

// "blepsaw", "blepsquare", "bleptriangle": oscillators at the frequency in Hz of input 0 whose
// jumps are smoothed by a two-sample polynomial correction. The triangle integrates the square
// without leak, so it runs between about 0 and 2.
//
// A negative frequency runs the phase backwards; the corrections, which are odd about each jump,
// then use the step's size. Frequencies at or beyond the sample rate (either sign) step the phase
// by their fractional part only, which gives the same phase sequence, and the phase is always
// wrapped into [0, 1), so the output stays bounded for any input; a frequency that is not finite
// holds the phase.
template <typename FloatType, detail::BlepMode Mode>
class PolyBlepOscillatorNode : public GraphNode<FloatType>
{
public:
    PolyBlepOscillatorNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~PolyBlepOscillatorNode() override = default;

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        if (ctx.numInputChannels < 1)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const sr = static_cast<FloatType> (this->getSampleRate());
        auto const* freq = ctx.inputData[0];
        auto ph = phase;
        auto sum = integrator;

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            auto const dt = phaseStep (freq[i] / sr);
            auto const width = std::abs (dt);
            auto const p = ph;

            if constexpr (Mode == detail::BlepMode::Saw)
            {
                out[i] = (p + p) - FloatType (1) - blep (p, width);
            }
            else
            {
                auto const q = std::fmod (p + FloatType (0.5), FloatType (1));
                auto const s = (p < FloatType (0.5) ? FloatType (1) : FloatType (-1)) + blep (p, width) - blep (q, width);

                if constexpr (Mode == detail::BlepMode::Square)
                {
                    out[i] = s;
                }
                else
                {
                    sum = (dt * FloatType (4)) * s + sum;
                    out[i] = sum;
                }
            }

            auto const r = p + dt;

            if (r < FloatType (1) && r >= FloatType (0))
                ph = r;
            else if (r < FloatType (2) && r >= FloatType (0))
                ph = r - FloatType (1);
            else
                ph = wrap (r);
        }

        phase = ph;
        integrator = sum;
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        phase = FloatType (0);
        integrator = FloatType (0);
    }

private:
    // The step per sample: the fractional part of a step of a whole cycle or more; 0 for NaN
    // and infinities.
    static FloatType phaseStep (FloatType dt)
    {
        if (! std::isfinite (dt))
            return FloatType (0);

        if (dt >= FloatType (1) || dt <= FloatType (-1))
            return dt - std::trunc (dt);

        return dt;
    }

    // Any finite phase into [0, 1).
    static FloatType wrap (FloatType r)
    {
        auto const w = r - std::floor (r);
        return w < FloatType (1) ? w : FloatType (0);
    }

    // The correction at phase t for a step of the given size.
    static FloatType blep (FloatType t, FloatType dt)
    {
        if (dt > t)
        {
            auto const u = t / dt;
            return (FloatType (2) - u) * u - FloatType (1);
        }

        if (t > FloatType (1) - dt)
        {
            auto const u = (t - FloatType (1)) / dt;
            return (u + FloatType (2)) * u + FloatType (1);
        }

        return FloatType (0);
    }

    FloatType phase = 0;
    FloatType integrator = 0;
};
} // namespace elem
