#pragma once

#include <array>
#include <cstdint>

// Dispersion stage of the reverb network: 32 cascaded second-order all-pass sections that share
// one set of state-variable coefficients. Double precision.
class AllPassChain
{
public:
    static constexpr int numStages = 32;

    explicit AllPassChain (float sampleRate) noexcept;

    // Real-time. Damping 1/Q, set before the frequency.
    void setK (double newK) noexcept
    {
        k = newK;
        twoK = 2.0 * k;
    }

    // Real-time. Cutoff in Hz (limited to 0.999 x Nyquist), recomputes g and a1..a3 with the current
    // k; nothing when neither has changed since the last call.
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
            x = x - twoK * band;
        }
        return x;
    }

    // Real-time. One sample through each of two chains, their stages interleaved; each result is
    // that of process.
    static void processPair (AllPassChain& a, double& xa, AllPassChain& b, double& xb) noexcept
    {
        for (int s = 0; s < numStages; ++s)
        {
            const double da = xa - a.ic2[s];
            const double db = xb - b.ic2[s];
            const double bandA = a.a1 * a.ic1[s] + a.a2 * da;
            const double bandB = b.a1 * b.ic1[s] + b.a2 * db;
            const double lowA = a.ic2[s] + a.a2 * a.ic1[s] + a.a3 * da;
            const double lowB = b.ic2[s] + b.a2 * b.ic1[s] + b.a3 * db;
            a.ic1[s] = 2.0 * bandA - a.ic1[s];
            b.ic1[s] = 2.0 * bandB - b.ic1[s];
            a.ic2[s] = 2.0 * lowA - a.ic2[s];
            b.ic2[s] = 2.0 * lowB - b.ic2[s];
            xa = xa - a.twoK * bandA;
            xb = xb - b.twoK * bandB;
        }
    }

    // Real-time. Clears the integrator states; coefficients are kept.
    void reset() noexcept;

private:
    double g = 0.0, k = 0.0, twoK = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    // The frequency and k that g and a1..a3 were made of (bit patterns).
    bool made = false;
    uint64_t madeHz = 0, madeK = 0;
    std::array<double, numStages> ic1 {};
    std::array<double, numStages> ic2 {};
    float sampleRate;
    float nyquist;
    double maximum;
};
