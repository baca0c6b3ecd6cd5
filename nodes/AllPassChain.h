#pragma once

#include <array>

// Dispersion stage of the reverb network: 32 cascaded second-order all-pass sections that share
// one set of state-variable coefficients. Double precision.
class AllPassChain
{
public:
    static constexpr int numStages = 32;

    explicit AllPassChain (float sampleRate) noexcept;

    // Real-time. Damping 1/Q, set before the frequency.
    void setK (double newK) noexcept { k = newK; }

    // Real-time. Cutoff in Hz (limited to 0.999 x Nyquist), recomputes g and a1..a3 with the current k.
    void setFrequency (double hz) noexcept;

    // Real-time. One sample through all stages in order.
    double process (double x) noexcept
    {
        for (int s = 0; s < numStages; ++s)
        {
            const double d = x - ic2[s];
            const double band = a1 * ic1[s] + a2 * d;
            const double low = ic2[s] + a2 * ic1[s] + a3 * d;
            ic1[s] = 2.0 * band - ic1[s];
            ic2[s] = 2.0 * low - ic2[s];
            x = x - 2.0 * k * band;
        }
        return x;
    }

    // Real-time. Clears the integrator states; coefficients are kept.
    void reset() noexcept;

private:
    double g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    std::array<double, numStages> ic1 {};
    std::array<double, numStages> ic2 {};
    float sampleRate;
    float nyquist;
    double maximum;
};
