#pragma once

#include <cmath>

// Parabolic sine-like modulator of the reverb network: 0.5 at phase 0, 0 at a quarter period,
// 1 at three quarters.
class SimpleLFO
{
public:
    explicit SimpleLFO (float sampleRate) noexcept : increment (1.0f / sampleRate) {}

    // Real-time. The value at offset o (in periods) from the current phase.
    float valueAt (float offset) const noexcept
    {
        const float p = static_cast<float> (phase);
        const float y = 2.0f * frac (offset + p) - 1.0f;
        return 2.0f * (y - std::fabs (y) * y) + 0.5f;
    }

    // Real-time. Moves the phase on by one sample at rateHz.
    void advance (float rateHz) noexcept
    {
        phase = static_cast<double> (frac (increment * rateHz + static_cast<float> (phase)));
    }

    void reset() noexcept { phase = 0.0; }

    double getPhase() const noexcept { return phase; }

private:
    static float frac (float x) noexcept { return x - std::floor (x); }

    float increment;
    double phase = 0.0;
};
