/*
 * Boosts or cuts one signal below, above or around a cutoff by mixing the input with the band and
 * low outputs of a two-integrator filter. Properties select the shape through an atomic mode,
 * which the audio callback loads at the start of a block. Cutoff, Q and gain are read per sample,
 * so the coefficients are rebuilt for each one, with the tuning limits shared with the plain
 * state-variable filter. Only the two integrator states carry the signal from one sample or block
 * to the next.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/ModeProperty.h"
#include "graph/nodes/StateVariableFilterNode.h"

namespace elem
{
// "svfshelf": a low shelf, high shelf or bell of input 3 built on the state-variable filter, with
// the cutoff in Hz, Q and gain in dB of inputs 0, 1 and 2 per sample.
template <typename FloatType>
class StateVariableShelfFilterNode : public GraphNode<FloatType>
{
public:
    enum Mode : int32_t
    {
        Lowshelf = 0,
        Highshelf = 1,
        Bell = 2,
    };

    StateVariableShelfFilterNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~StateVariableShelfFilterNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "mode" must be a string (else 5): "lowshelf", "highshelf", "bell" or "peak"; any other
    // string is stored and leaves the mode.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "mode")
        {
            auto const result = detail::storeModeByName (val, mode, { { "lowshelf", Lowshelf },
                                                                      { "highshelf", Highshelf },
                                                                      { "bell", Bell },
                                                                      { "peak", Bell } });

            // A rejected value returns here, before the base class sees the property.
            if (result != Ok)
                return result;
        }

        return GraphNode<FloatType>::setProperty (key, val);
    }

    // Audio thread.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* out = ctx.outputData[0];

        // Must precede the input pointers below, as channel 3 is read. The integrator states are
        // left as they were.
        if (ctx.numInputChannels < 4)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const m = mode.load();
        auto const sr = this->getSampleRate();
        auto const* cutoff = ctx.inputData[0];
        auto const* q = ctx.inputData[1];
        auto const* gainDb = ctx.inputData[2];
        auto const* x = ctx.inputData[3];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            // Half the gain in dB, as a linear factor: +12 dB gives A = 1.995 and A * A = 3.98. At
            // 0 dB A is 1 and each mix below reduces to the input.
            A = std::pow (10.0, static_cast<double> (gainDb[i]) / 40.0);
            g = detail::SvfTuning::g (cutoff[i], sr);
            k = detail::SvfTuning::k (q[i]);

            if (m == Lowshelf)
                g /= A;
            else if (m == Highshelf)
                g *= A;
            else
                k /= A;

            // Uses g and k as adjusted for the mode, so it has to follow that branch.
            a1 = 1.0 / ((g + k) * g + 1.0);
            a2 = g * a1;
            a3 = g * a2;

            auto const in = static_cast<double> (x[i]);
            auto const d = in - ic2;
            auto const bp = a1 * ic1 + a2 * d;
            auto const lp = ic2 + a2 * ic1 + a3 * d;
            // Both outputs are computed from the old states before either state is overwritten.
            ic1 = 2.0 * bp - ic1;
            ic2 = 2.0 * lp - ic2;

            auto const a2Gain = A * A;
            double y;

            // At DC lp equals the input and bp is 0, so the low shelf yields A * A and the high
            // shelf 1; in bell mode k * bp equals the input at the cutoff, giving A * A there.
            if (m == Lowshelf)
                y = in + (A - 1.0) * k * bp + (a2Gain - 1.0) * lp;
            else if (m == Highshelf)
                y = a2Gain * in + (1.0 - A) * k * A * bp + (1.0 - a2Gain) * lp;
            else
                y = in + (a2Gain - 1.0) * k * bp;

            out[i] = static_cast<FloatType> (y);
        }
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        // The coefficients need no reset because process recomputes them before use; the mode is
        // kept.
        ic1 = ic2 = 0.0;
    }

private:
    std::atomic<int32_t> mode { Lowshelf };
    double A = 1.0, g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};
} // namespace elem
