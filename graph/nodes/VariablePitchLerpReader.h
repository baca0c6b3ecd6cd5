#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "graph/SharedResource.h"

namespace elem
{
// One voice of "sample": reads channel 0 of its buffer at a variable rate with linear
// interpolation and a one-pole gain (10 ms time constant). Audio thread only.
template <typename FloatType>
class VariablePitchLerpReader
{
public:
    VariablePitchLerpReader() = default;

    // A silent voice on the buffer, at position 0.
    VariablePitchLerpReader (SharedResourcePtr resourceToUse, FloatType sampleRateToUse)
        : resource (std::move (resourceToUse)),
          sampleRate (sampleRateToUse),
          smoothingCoefficient (FloatType (1) - std::exp (FloatType (-1) / (FloatType (smoothingTimeSeconds) * sampleRateToUse)))
    {
    }

    // Audio thread: the voice's next sample over the region [startOffset, length - stopOffset).
    // A position that is not a number, or one left over from another region, never reads outside
    // the buffer: it is silent or wraps into it.
    FloatType tick (uint64_t startOffset, uint64_t stopOffset, FloatType rate, bool loop)
    {
        if (resource == nullptr || ! (position >= 0.0) || (gain == FloatType (0) && targetGain == FloatType (0)))
            return FloatType (0);

        auto const channel = resource->getChannelData (0);
        auto const length = channel.size();

        if (length == 0)
            return FloatType (0);

        auto const end = static_cast<double> (length) - static_cast<double> (stopOffset);
        auto p = position;

        if (p >= end)
        {
            if (! loop)
                return FloatType (0);

            p = static_cast<double> (startOffset);
        }

        // p is finite and below end <= length here, or a start offset: both fit 64 bits.
        auto const i = static_cast<uint64_t> (p);
        auto const frac = static_cast<FloatType> (p - static_cast<double> (i));
        auto const i0 = i < length ? i : i % length;
        auto const i1 = (i + 1) < length ? i + 1 : (i + 1) % length;
        auto const* data = channel.data();
        auto const s = data[i0] + frac * (data[i1] - data[i0]);

        position = p + static_cast<double> (rate);

        auto const out = gain * s;

        if (std::abs (targetGain - gain) > gainEpsilon)
            gain += smoothingCoefficient * (targetGain - gain);
        else
            gain = targetGain;

        gain = std::clamp (gain, FloatType (0), FloatType (1));
        return out;
    }

    void setTargetGain (FloatType target) noexcept { targetGain = target; }
    void setPosition (double newPosition) noexcept { position = newPosition; }

    FloatType getGain() const noexcept { return gain; }
    FloatType getTargetGain() const noexcept { return targetGain; }
    double getPosition() const noexcept { return position; }

private:
    static constexpr double smoothingTimeSeconds = 0.01;
    static constexpr FloatType gainEpsilon = FloatType (1.0 / 8388608.0); // 2^-23

    SharedResourcePtr resource;
    FloatType sampleRate = 0;
    FloatType smoothingCoefficient = 0;
    FloatType targetGain = 0;
    FloatType gain = 0;
    double position = 0;
};
} // namespace elem
