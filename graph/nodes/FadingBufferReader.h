#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "graph/SharedResource.h"

namespace elem::detail
{
// One voice of "sampleseq": reads channel 0 of a buffer sample by sample from an integer
// position, with a linear gain ramp of 50 samples. Audio thread only. It points into the buffer
// that started it, which the node holds for as long as the voice can read it: a new buffer
// silences the voice and takes its pointer away.
struct FadingBufferReader
{
    static constexpr float fadeStep = 0.02f;

    // The step follows the direction of the new target.
    void setTarget (float newTarget) noexcept
    {
        target = newTarget;
        step = newTarget < gain ? -fadeStep : fadeStep;
    }

    // Silent at once, on no buffer, for the given duration.
    void silence (double durationToUse) noexcept
    {
        gain = 0.0f;
        target = 0.0f;
        samples = nullptr;
        size = 0;
        duration = durationToUse;
        startTime = 0.0;
    }

    // Reads channel 0 of the resource from the next start on.
    void setSource (SharedResource& resource)
    {
        auto const channel = resource.getChannelData (0);
        samples = channel.data();
        size = channel.size();
    }

    // Audio thread: adds up to count samples into out, stopping at the end of the buffer.
    template <typename FloatType>
    void readAdding (FloatType* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count && position < size; ++i)
        {
            auto const x = samples[position++];
            auto const g = gain;

            if (gain != target)
                gain = std::clamp (gain + step, 0.0f, 1.0f);

            out[i] += static_cast<FloatType> (x * g);
        }
    }

    float gain = 0.0f;
    float target = 0.0f;
    float step = fadeStep;
    float const* samples = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    double duration = 0.0;
    double startTime = 0.0;
};
} // namespace elem::detail
