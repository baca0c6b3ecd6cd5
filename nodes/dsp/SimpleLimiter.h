#pragma once

#include "nodes/dsp/EnvFollower.h"

// Peak limiter of the feedback paths: a fast-attack (one sample), 0.3 s release follower; a
// sample is divided by the envelope when that reaches 1. Per-sample DSP for the audio thread.
class SimpleLimiter
{
public:
    explicit SimpleLimiter (float sampleRate);

    // Real-time. One sample.
    float process (float s) noexcept
    {
        const float v = envelope.process (s);
        return v >= 1.0f ? s * (1.0f / v) : s;
    }

    void reset() noexcept { envelope.reset(); }

private:
    EnvFollower envelope;
};
