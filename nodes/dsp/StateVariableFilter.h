#pragma once

#include <cstdint>

// Trapezoidal state-variable filter in double precision with nine responses, plus the analytic
// magnitude of a section (or a cascade of equal sections) for drawing curves. One thread uses an
// instance; the static magnitude functions keep no state and may run on any thread.
class StateVariableFilter
{
public:
    enum Mode : int32_t
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2, // peak gain Q, not normalised
        peak = 3,
        notch = 4,
        allPass = 5,
        bell = 6,
        lowShelf = 7,
        highShelf = 8,
    };

    struct Outputs
    {
        double band = 0.0;
        double low = 0.0;
    };

    explicit StateVariableFilter (float sampleRateIn = 48000.0f) noexcept
        : sampleRate (static_cast<double> (sampleRateIn)),
          nyquist (static_cast<double> (sampleRateIn) * 0.5),
          maximum (0.999 * nyquist)
    {
    }

    // Real-time. Recomputes the coefficients from cutoff (Hz, limited to 0.999 x Nyquist), Q and
    // gain (dB, used by bell and shelves, limited to +-320 dB); leaves the states alone.
    void updateCoeffs (Mode mode, double cutoff, double q, double gainDb) noexcept;

    // Real-time. The g0 that updateCoeffs makes of a cutoff: the same for every filter of this
    // sample rate, so filters that share a cutoff compute it once.
    double prewarp (double cutoff) const noexcept;

    // Real-time. updateCoeffs with g0 given (from prewarp of the cutoff); the same coefficients.
    void updateCoeffsPrewarped (Mode mode, double prewarpedCutoff, double q, double gainDb) noexcept;

    // Real-time. One trapezoidal step with the current coefficients; advances the states.
    Outputs tick (double x) noexcept
    {
        const double d = x - ic2eq;
        const double band = a1 * ic1eq + a2 * d;
        const double low = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0 * band - ic1eq;
        ic2eq = 2.0 * low - ic2eq;
        return { band, low };
    }

    // Real-time. The output of mode for input x and the step's band and low outputs
    // (0 for a mode outside 0 .. 8).
    double output (Mode mode, double x, Outputs s) const noexcept;

    // Real-time. updateCoeffs, tick, then the mode's output rounded to float.
    float process (Mode mode, float x, float cutoff, float q, double gainDb) noexcept;

    // Real-time. Clears the two integrator states; the coefficients stay.
    void reset() noexcept { ic1eq = ic2eq = 0.0; }

    // Linear magnitude of one section at one frequency, in single precision.
    static float getMagnitudeForFrequency (float frequency, float sampleRate, float g, float k, float q,
                                           float gSquared, float A, float m0, float m1, float m2, Mode mode) noexcept;

    // Magnitude of a cascade of `stages` equal sections (qs holds one Q per stage) at count
    // frequencies, times initial; added to magnitudes when accumulate is true.
    static void getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int count, float cutoff,
                                               float sampleRate, const float* qs, Mode mode, float gainDb, float initial,
                                               bool accumulate, int stages) noexcept;

    double g0 = 0.0;
    double g = 0.0;
    double k = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    double ic1eq = 0.0, ic2eq = 0.0;
    double sampleRate = 48000.0;
    double nyquist = 24000.0;
    double maximum = 0.999 * 24000.0;
};
