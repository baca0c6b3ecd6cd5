#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "graph/SharedResource.h"

namespace elem::detail
{
// One voice of the multichannel sample sequencers: reads every channel of the resource it is
// given, from an integer position, with a linear gain ramp. It holds no pointer into a buffer,
// so it can never outlive one. Audio thread only.
template <typename FloatType>
struct MCBufferReader
{
    // A silent reader whose ramps take fadeTimeMs at the sample rate.
    MCBufferReader (double sampleRate, double fadeTimeMs)
        : risingStep (static_cast<FloatType> (1.0 / (sampleRate * fadeTimeMs / 1000.0))),
          fallingStep (-risingStep),
          step (risingStep)
    {
    }

    // The step follows the direction of the new target.
    void setTarget (FloatType newTarget) noexcept
    {
        target = newTarget;
        step = gain > target ? fallingStep : risingStep;
    }

    // Silent at once, for the given duration.
    void silence (double durationToUse) noexcept
    {
        gain = FloatType (0);
        target = FloatType (0);
        duration = durationToUse;
        startTime = 0.0;
    }

    // Plays the resource's length from the next start on; the samples are read from the resource
    // that each block passes in.
    void setSource (SharedResource& resource) { size = resource.numSamples(); }

    // Audio thread: adds samples [position, position + count) of each resource channel that the
    // output has into output samples [0, count), stopping at the end of the channel; the position
    // then advances by count.
    void readAdding (SharedResource* resource, FloatType** outputs, std::size_t numChannels, std::size_t count)
    {
        auto const m = resource != nullptr ? std::min (resource->numChannels(), numChannels) : std::size_t { 0 };
        auto const g0 = gain;
        auto gLast = gain;

        for (std::size_t k = 0; k < m; ++k)
        {
            auto const channel = resource->getChannelData (k);
            auto const* data = channel.data();
            auto const length = channel.size();
            auto const available = position < length ? std::min<uint64_t> (count, length - position) : 0;
            auto g = g0; // every channel ramps from the same gain
            auto* out = outputs[k];

            for (uint64_t i = 0; i < available; ++i)
            {
                FloatType multiplier;

                if (std::abs (g - target) <= gainEpsilon)
                    multiplier = target;
                else
                {
                    multiplier = g;
                    g = std::clamp (g + step, FloatType (0), FloatType (1));
                }

                out[i] += data[position + i] * multiplier;
            }

            gLast = g;
        }

        gain = gLast;

        position += count;
    }

    static constexpr FloatType gainEpsilon = FloatType (1e-6);

    FloatType gain = 0;
    FloatType target = 0;
    FloatType risingStep;
    FloatType fallingStep;
    FloatType step;
    uint64_t size = 0;
    uint64_t position = 0;
    double duration = 0;
    double startTime = 0;
};
} // namespace elem::detail
