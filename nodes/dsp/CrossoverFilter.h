#pragma once

// One Linkwitz-Riley split: two identical cascaded state-variable stages (Q 0.70710677) share
// their coefficients, in double precision. Per-sample DSP for the audio thread.
class CrossoverFilter
{
public:
    struct Split
    {
        double low = 0.0;  // fourth-order low-pass
        double rest = 0.0; // the first stage's all-pass minus the low part
    };

    explicit CrossoverFilter (float sampleRate);

    // Sets the split frequency (Hz, limited to 0.999 x Nyquist).
    void setFrequency (double hz) noexcept;

    // Real-time. One sample.
    Split process (double x) noexcept
    {
        const double dA = x - ic2A;
        const double bandA = a1 * ic1A + a2 * dA;
        const double lowA = ic2A + a2 * ic1A + a3 * dA;
        ic1A = 2.0 * bandA - ic1A;
        ic2A = 2.0 * lowA - ic2A;

        const double dB = lowA - ic2B;
        const double bandB = a1 * ic1B + a2 * dB;
        const double lowB = ic2B + a2 * ic1B + a3 * dB;
        ic1B = 2.0 * bandB - ic1B;
        ic2B = 2.0 * lowB - ic2B;

        return { lowB, x - 2.0 * k * bandA - lowB };
    }

    // Real-time. Zeroes the four states.
    void reset() noexcept { ic1A = ic2A = ic1B = ic2B = 0.0; }

private:
    double g0 = 0.0, g = 0.0;
    double k = 1.4142135865763297;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1A = 0.0, ic2A = 0.0, ic1B = 0.0, ic2B = 0.0;
    float sampleRate;
    double nyquist;
    double maximum;
};
