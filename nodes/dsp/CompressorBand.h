#pragma once

#include "nodes/dsp/EnvFollower.h"

#include <cstdint>
#include <cstring>

// One band of the three-band compressor: a peak follower, compression above threshold and
// expansion below expansionThreshold. Per-sample DSP for the audio thread.
struct CompressorBand
{
    explicit CompressorBand (float sampleRate) : envelope (sampleRate) {}

    // Real-time. One sample of the band: follows it and returns it with the band's gain.
    float process (float s) noexcept
    {
        const float e = envelope.process (s);
        float gain = 1.0f;
        if (e < expansionThreshold)
        {
            const float r = e * reciprocal > 0.005f ? e * reciprocal : 0.005f;
            gain = fourthOrderExp (fastLog2 (r) * expansionExponent * -0.75f);
        }
        else if (e >= threshold)
        {
            gain = slope + (1.0f - slope) * threshold / e;
        }
        return s * gain;
    }

    // log2 from the bit pattern of a positive float.
    static float fastLog2 (float v) noexcept
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &v, sizeof (bits));
        return static_cast<float> (bits) * 1.1920928955078125e-7f - 126.94269561767578f;
    }

    // The exponential's series to the fourth power.
    static float fourthOrderExp (float y) noexcept
    {
        return 1.0f + y * (1.0f + 0.5f * y * (1.0f + 0.33333334f * y * (1.0f + 0.25f * y)));
    }

    EnvFollower envelope;
    float threshold = 1.0f;
    float expansionThreshold = 0.05f;
    float reciprocal = 1.0f; // 1 / expansionThreshold
    float slope = -0.75f;
    float expansionExponent = -0.75f;
};
