#pragma once

#include "graph/GraphNode.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace elem
{
namespace detail
{
    // How ids, channels and opcodes are read from numbers: truncation toward zero; NaN and numbers
    // outside the int32 range give the lowest int32.
    inline int32_t truncateToInt32 (double value) noexcept
    {
        if (! (value > -2147483649.0 && value < 2147483648.0))
            return std::numeric_limits<int32_t>::min();

        return static_cast<int32_t> (value);
    }
} // namespace detail

// "root": the end point of one signal chain. Scales its first input by a gain that ramps linearly
// between 0 and 1 when the root is switched on ("active" true) or off, and names the host output
// channel ("channel") that the render loop adds its output into.
template <typename FloatType>
class RootNode : public GraphNode<FloatType>
{
public:
    static constexpr double defaultFadeTimeMs = 20.0;

    // Longer fade times are taken as this one: a step much smaller would vanish in the float
    // rounding of gains near 1, and the fade would never end.
    static constexpr double maxFadeTimeMs = 60000.0;

    RootNode (int32_t nodeId, double sampleRate, int blockSize)
        : GraphNode<FloatType> (nodeId, sampleRate, blockSize),
          fadeInStep (static_cast<float> (stepForFadeTime (defaultFadeTimeMs))),
          fadeOutStep (static_cast<float> (-stepForFadeTime (defaultFadeTimeMs)))
    {
        chooseGainStep();
    }

    ~RootNode() override = default;

    using GraphNode<FloatType>::setProperty;

    // Message thread: "active" (bool), "channel", "fadeInMs", "fadeOutMs" (numbers); a value of
    // the wrong kind gives InvalidPropertyType and changes nothing. Every accepted value is stored.
    int setProperty (std::string const& key, js::Value const& value) override
    {
        if (key == "active")
        {
            if (! value.isBool())
                return InvalidPropertyType;

            targetGain.store (value.getBool() ? 1.0f : 0.0f);
            chooseGainStep();
        }
        else if (key == "channel")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            outputChannel.store (detail::truncateToInt32 (value.getNumber()));
        }
        else if (key == "fadeInMs")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            fadeInStep = static_cast<float> (stepForFadeTime (value.getNumber()));
            chooseGainStep();
        }
        else if (key == "fadeOutMs")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            fadeOutStep = static_cast<float> (-stepForFadeTime (value.getNumber()));
            chooseGainStep();
        }

        return GraphNode<FloatType>::setProperty (key, value);
    }

    // Audio thread: output 0 = input 0 × the ramping gain; silence without inputs.
    void process (BlockContext<FloatType> const& ctx) override
    {
        auto* output = ctx.outputData[0];
        auto const numSamples = ctx.numSamples;

        if (ctx.numInputChannels == 0)
        {
            std::fill_n (output, numSamples, FloatType (0));
            return;
        }

        auto const* input = ctx.inputData[0];
        auto const g0 = currentGain.load();
        auto const gT = targetGain.load();

        if (g0 == gT)
        {
            for (std::size_t i = 0; i < numSamples; ++i)
                output[i] = input[i] * static_cast<FloatType> (gT);

            return;
        }

        // Each sample's gain comes from its index, so the ramp carries no rounding drift.
        auto const step = gainStep.load();

        for (std::size_t i = 0; i < numSamples; ++i)
            output[i] = input[i] * static_cast<FloatType> (clampGain (static_cast<float> (i) * step + g0));

        currentGain.store (clampGain (g0 + static_cast<float> (numSamples) * step));
    }

    // Audio thread, for the render loop.
    float getTargetGain() const noexcept { return targetGain.load(); }
    float getCurrentGain() const noexcept { return currentGain.load(); }
    int32_t getOutputChannel() const noexcept { return outputChannel.load(); }

    // Message thread: the current gain change per sample (for tests and diagnostics).
    float getGainStep() const noexcept { return gainStep.load(); }

private:
    // Gain change per sample of a linear fade over the given time (at most maxFadeTimeMs); 1 for
    // (near) zero, negative or NaN times, so such a fade is done after one sample.
    double stepForFadeTime (double ms) const
    {
        if (! (ms > 0.000001))
            return 1.0;

        return 1.0 / (std::min (ms, maxFadeTimeMs) * this->getSampleRate() / 1000.0);
    }

    // Picks the fade direction from where the gain stands now.
    void chooseGainStep()
    {
        gainStep.store (currentGain.load() > targetGain.load() ? fadeOutStep : fadeInStep);
    }

    static float clampGain (float g) noexcept
    {
        return std::clamp (g, 0.0f, 1.0f);
    }

    std::atomic<float> currentGain { 0.0f };
    std::atomic<float> targetGain { 1.0f };
    std::atomic<float> gainStep { 0.0f };
    float fadeInStep;
    float fadeOutStep;
    std::atomic<int32_t> outputChannel { -1 };
};
} // namespace elem
