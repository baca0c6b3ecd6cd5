#pragma once

#include <cmath>

// One-pole peak follower: rises with the attack coefficient, falls with the release coefficient.
// Owned through a unique pointer by the object that uses it; used by one thread.
struct EnvFollower
{
    explicit EnvFollower (float sampleRateIn = 48000.0f) noexcept : sampleRate (sampleRateIn) {}

    // Real-time. One envelope step with sample s; returns the new value.
    float process (float s) noexcept
    {
        const float a = std::fabs (inputGain * s);
        value = a + (value - a) * (a > value ? attack : release);
        return value;
    }

    // Coefficients from times in seconds, exp(-1 / (sampleRate * time)), kept in [0, 1].
    void setAttackTime (float seconds) noexcept;
    void setReleaseTime (float seconds) noexcept;

    void reset() noexcept { value = 0.0f; }

    float value = 0.0f;
    float sampleRate = 48000.0f;
    float attack = 0.99f;
    float release = 0.99f;
    float inputGain = 1.0f;
};
