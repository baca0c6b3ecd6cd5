#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "graph/SharedResource.h"

namespace elem
{
// One voice of "mc.sample": reads every channel of its buffer at a fixed rate per block with
// linear interpolation and a linear gain ramp (4 ms). Audio thread only.
template <typename FloatType>
class MCVariablePitchReader
{
public:
    MCVariablePitchReader() = default;

    // A silent voice on the buffer; the ramp steps come from the node's sample rate.
    MCVariablePitchReader (SharedResourcePtr resourceToUse, double sampleRate)
        : resource (std::move (resourceToUse))
    {
        auto const rateAsFloat = static_cast<double> (static_cast<float> (sampleRate));
        risingStep = static_cast<FloatType> (1.0 / (rateAsFloat * rampTimeMs / 1000.0));
        fallingStep = -risingStep;
        step = risingStep;
    }

    // Message or audio thread of the owner: the step follows the direction of the new target.
    void setTarget (FloatType newTarget) noexcept
    {
        target = newTarget;
        step = gain > target ? fallingStep : risingStep;
    }

    // Audio thread: starts the voice at the start offset of the region
    // [startOffset, length - stopOffset), looping there or not.
    void start (double startOffsetToUse, double stopOffsetToUse, bool loopToUse)
    {
        setTarget (FloatType (1));
        startOffset = startOffsetToUse;
        stopOffset = stopOffsetToUse;
        loop = loopToUse;
        position = startOffsetToUse;
    }

    // Audio thread: adds the voice into samples [offset, offset + count) of each output channel
    // that the buffer has. A position below 0 or not a number reads silence; a loop over an
    // empty region is silent.
    void sumInto (FloatType** outputs, std::size_t numChannels, std::size_t offset, std::size_t count, double rate)
    {
        if (resource == nullptr)
            return;

        auto const m = std::min (resource->numChannels(), numChannels);
        auto const p0 = position;
        auto const g0 = gain;
        auto gLast = gain;
        double end = 0;

        for (std::size_t k = 0; k < m; ++k)
        {
            auto const channel = resource->getChannelData (k);
            auto const* data = channel.data();
            auto const length = channel.size();
            end = static_cast<double> (length) - stopOffset;
            auto const loopLength = end - startOffset;
            auto g = g0; // every channel ramps from the same gain
            auto* out = outputs[k] + offset;

            for (std::size_t j = 0; j < count; ++j)
            {
                auto pos = static_cast<double> (j) * rate + p0;

                if (pos >= end)
                {
                    if (! loop || ! (loopLength > 0))
                        continue;

                    pos = std::fmod (pos - startOffset, loopLength) + startOffset;
                }

                FloatType s = 0;

                if (pos >= 0.0 && pos < static_cast<double> (length))
                {
                    auto const idx = static_cast<std::size_t> (pos);
                    s = idx + 1 == length ? data[idx]
                                          : data[idx] + static_cast<FloatType> (pos - static_cast<double> (idx)) * (data[idx + 1] - data[idx]);
                }

                FloatType multiplier;

                if (std::abs (g - target) <= gainEpsilon)
                    multiplier = target;
                else
                {
                    multiplier = g;
                    g = std::clamp (g + step, FloatType (0), FloatType (1));
                }

                out[j] += s * multiplier;
            }

            gLast = g;
        }

        gain = gLast;

        position = p0 + static_cast<double> (count) * rate;

        if (loop && position >= end && end - startOffset > 0)
            position = std::fmod (position - startOffset, end - startOffset) + startOffset;
    }

    FloatType getGain() const noexcept { return gain; }
    FloatType getTarget() const noexcept { return target; }
    FloatType getStep() const noexcept { return step; }
    double getPosition() const noexcept { return position; }

private:
    static constexpr double rampTimeMs = 4.0;
    static constexpr FloatType gainEpsilon = FloatType (1e-6);

    SharedResourcePtr resource;
    FloatType gain = 0;
    FloatType target = 0;
    FloatType risingStep = FloatType (1.0 / 176.4);
    FloatType fallingStep = -FloatType (1.0 / 176.4);
    FloatType step = FloatType (1.0 / 176.4);
    bool loop = false;
    double stopOffset = 0;
    double startOffset = 0;
    double position = 0;
};
} // namespace elem
