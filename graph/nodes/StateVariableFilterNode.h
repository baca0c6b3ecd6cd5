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

namespace elem
{
namespace detail
{
    // The cutoff and damping of the state-variable filters, per sample: the cutoff in Hz limited
    // to [20, fs / 2.0001] and Q to [0.25, 20].
    struct SvfTuning
    {
        static constexpr double minCutoffHz = 20.0;
        static constexpr double nyquistMargin = 2.0001;
        static constexpr double minQ = 0.25;
        static constexpr double maxQ = 20.0;

        // g = tan(pi fc / fs).
        static double g (double cutoffHz, double sampleRate)
        {
            auto const w = cutoffHz < minCutoffHz ? 62.8318530718
                                                  : std::min (cutoffHz, sampleRate / nyquistMargin) * 3.14159265359;
            return std::tan (w / sampleRate);
        }

        // k = 1 / Q.
        static double k (double q)
        {
            return q < minQ ? 4.0 : 1.0 / std::min (q, maxQ);
        }
    };
} // namespace detail

// "svf": a trapezoidal state-variable filter of input 2 with the cutoff in Hz of input 0 and the
// Q of input 1 per sample; lowpass, bandpass, highpass, notch or allpass by "mode".
template <typename FloatType>
class StateVariableFilterNode : public GraphNode<FloatType>
{
public:
    enum Mode : int32_t
    {
        Lowpass = 0,
        Bandpass = 1,
        Highpass = 2,
        Notch = 3,
        Allpass = 4,
    };

    StateVariableFilterNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize)
    {
    }

    ~StateVariableFilterNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // "mode" must be a string (else 5); a name not in the list is stored and leaves the mode.
    int setProperty (std::string const& key, js::Value const& val) override
    {
        if (key == "mode")
        {
            auto const result = detail::storeModeByName (val, mode, { { "lowpass", Lowpass },
                                                                      { "bandpass", Bandpass },
                                                                      { "highpass", Highpass },
                                                                      { "notch", Notch },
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

        if (ctx.numInputChannels < 3)
        {
            std::fill_n (out, ctx.numSamples, FloatType (0));
            return;
        }

        auto const m = mode.load();
        auto const sr = this->getSampleRate();
        auto const* cutoff = ctx.inputData[0];
        auto const* q = ctx.inputData[1];
        auto const* x = ctx.inputData[2];

        for (std::size_t i = 0; i < ctx.numSamples; ++i)
        {
            g = detail::SvfTuning::g (cutoff[i], sr);
            k = detail::SvfTuning::k (q[i]);
            a1 = 1.0 / ((g + k) * g + 1.0);
            a2 = g * a1;
            a3 = g * a2;

            auto const in = static_cast<double> (x[i]);
            auto const d = in - ic2;
            auto const bp = a1 * ic1 + a2 * d;
            auto const lp = ic2 + a2 * ic1 + a3 * d;
            ic1 = 2.0 * bp - ic1;
            ic2 = 2.0 * lp - ic2;

            double y;

            switch (m)
            {
                case Bandpass: y = bp; break;
                case Highpass: y = in - k * bp - lp; break;
                case Notch: y = in - k * bp; break;
                case Allpass: y = in - 2.0 * k * bp; break;
                default: y = lp; break;
            }

            out[i] = static_cast<FloatType> (y);
        }
    }

    // Audio thread: back to the state of a new node.
    void reset() override
    {
        ic1 = ic2 = 0.0;
    }

private:
    std::atomic<int32_t> mode { Lowpass };
    double g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};
} // namespace elem
