/*
 * Turns cutoff, Q and gain into the coefficients of a two-integrator filter, mixes its responses
 * and computes magnitude curves. For audio, updateCoeffs runs prewarp and updateCoeffsPrewarped,
 * tick advances the two states, and output combines input, band and low. output reads the stored k
 * and m values, so it needs the mode of the last coefficient update. The curve functions are
 * static and derive their own single-precision coefficients, so a changed gain formula has to be
 * changed in both places.
 */
#include "nodes/dsp/StateVariableFilter.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
// pi / 2 rounded to single precision, so tan's argument is pi * fc / sampleRate.
constexpr double halfPiSingle = 1.5707963705062866;

// The bell and shelf gain factor A (10^(dB/40)) is kept within +-320 dB: at A = 0 the bell and
// low shelf coefficients become 0 x inf, and a huge A overflows the float output.
constexpr double minGainFactor = 1.0e-8;
constexpr double maxGainFactor = 1.0e8;

using Complex = std::complex<float>;

// One component can be infinite while the other is NaN, and the plain sum would then be NaN.
// Testing for infinity first gives infinity for that case.
float squaredMagnitude (Complex v) noexcept
{
    if (std::isinf (v.real()) || std::isinf (v.imag()))
        return std::numeric_limits<float>::infinity();
    return v.real() * v.real() + v.imag() * v.imag();
}
} // namespace

void StateVariableFilter::updateCoeffs (Mode mode, double cutoff, double q, double gainDb) noexcept
{
    updateCoeffsPrewarped (mode, prewarp (cutoff), q, gainDb);
}

double StateVariableFilter::prewarp (double cutoff) const noexcept
{
    // The limit keeps tan's argument below pi / 2: at 0.999 x Nyquist g0 is about 637. A NaN
    // cutoff fails min's comparison and also gives maximum. For 1000 Hz at 48 kHz the result is
    // tan(pi / 48), about 0.0655.
    const double fc = std::min (maximum, cutoff);
    return std::tan (fc * halfPiSingle / nyquist);
}

void StateVariableFilter::updateCoeffsPrewarped (Mode mode, double prewarpedCutoff, double q, double gainDb) noexcept
{
    g0 = prewarpedCutoff;

    // Relies on the enum order: the modes before bell take no gain. Their m0, m1 and m2 keep old
    // values, which output does not read for these modes.
    if (mode < bell)
    {
        g = g0;
        k = 1.0 / q;
    }
    else
    {
        // A is the square root of the linear gain, since the responses below reach A * A. For 12
        // dB, t is 6 and A becomes about 1.995, so the full gain is about 3.98.
        double t = static_cast<double> (static_cast<float> (gainDb * 0.5));
        t = static_cast<float> (t * log2TenOverTwenty);
        const double A = std::clamp (static_cast<double> (fastExp2 (static_cast<float> (t))), minGainFactor,
                                     maxGainFactor);
        if (mode == bell)
        {
            g = g0;
            // Dividing k by A makes boost and cut mirror images. At the centre the band output is
            // x / k, so x + m1 * band gives x * A * A.
            k = 1.0 / (q * A);
            m0 = 1.0;
            m1 = k * (A * A - 1.0);
            m2 = 0.0;
        }
        else if (mode == lowShelf)
        {
            // Moving g by the square root of A centres the slope on the cutoff. At DC band is 0
            // and low equals x, so the gain is 1 + m2 = A * A; far above the cutoff it is 1.
            g = g0 / std::sqrt (A);
            k = 1.0 / q;
            m0 = 1.0;
            m1 = k * (A - 1.0);
            m2 = A * A - 1.0;
        }
        else
        {
            // The mirror of the low shelf: at DC m0 + m2 is 1, and far above the cutoff, where
            // band and low vanish, m0 = A * A remains.
            g = g0 * std::sqrt (A);
            k = 1.0 / q;
            m0 = A * A;
            m1 = k * (1.0 - A) * A;
            m2 = 1.0 - A * A;
        }
    }

    // Solves the feedback loop of the trapezoidal step in closed form, so tick needs neither a
    // division nor an iteration. With g = k = 1 all three values are 1/3.
    a1 = 1.0 / ((k + g) * g + 1.0);
    a2 = a1 * g;
    a3 = a2 * g;
}

// The mixes follow from x = high + k * band + low: notch is high + low, peak is high - low, and
// allPass is high + low - k * band. Bell and low shelf leave out m0 because it is 1 there.
double StateVariableFilter::output (Mode mode, double x, Outputs s) const noexcept
{
    switch (mode)
    {
        case lowPass: return s.low;
        case highPass: return x - k * s.band - s.low;
        case bandPass: return s.band;
        case peak: return x - k * s.band - 2.0 * s.low;
        case notch: return x - k * s.band;
        case allPass: return x - 2.0 * k * s.band;
        case bell: return x + m1 * s.band;
        case lowShelf: return x + m1 * s.band + m2 * s.low;
        case highShelf: return m0 * x + m1 * s.band + m2 * s.low;
        default: return 0.0;
    }
}

float StateVariableFilter::process (Mode mode, float x, float cutoff, float q, double gainDb) noexcept
{
    // Coefficients come first so that tick and output share one k. The integrator states carry
    // over when a parameter changes.
    updateCoeffs (mode, static_cast<double> (cutoff), static_cast<double> (q), gainDb);
    const double in = static_cast<double> (x);
    return static_cast<float> (output (mode, in, tick (in)));
}

// Evaluates the transfer function as a ratio N / D of polynomials in z. g and k come in without
// the A scaling of bell and shelves, which is applied here, and q must be 1 / k.
float StateVariableFilter::getMagnitudeForFrequency (float frequency, float sampleRate, float g, float k, float q,
                                                     float gSquared, float A, float m0, float m1, float m2,
                                                     Mode mode) noexcept
{
    // Scaled so that w runs from 0 at DC to 2 at Nyquist, the range the approximations below are
    // made for.
    const float w = static_cast<float> (static_cast<double> (frequency) * 4.0 / static_cast<double> (sampleRate));

    const float a = std::fabs (w);
    // Approximates sin(w * pi / 2) with a refined parabola: 0 at w = 0 and 2, and 1 at w = 1.
    const float y = (2.0f - a) * a;
    const float S = (0.225f * y + 0.775f) * y;

    const float u = w * w - 4.0f;
    // Approximates the cosine by the half-angle formula: cr squared is 2 at w = 0 and 0 at w = 2,
    // so c runs from 1 to -1.
    const float cr = u * (0.019887378f * u - 0.27400386f);
    const float c = cr * cr - 1.0f;

    // The sign of the imaginary part does not affect the result, as conjugate points have equal
    // magnitude when the coefficients are real.
    const Complex z (c, w <= 0.0f ? S : -S);
    const Complex z2 = z * z;
    const Complex one (1.0f, 0.0f);

    // D1 is (z - 1) squared, D2 is g squared times (z + 1) squared, and D3 is the damping term.
    // Their sum is the common denominator.
    const Complex D1 = z2 + one - 2.0f * z;
    const Complex D2 = gSquared * (z2 + one + 2.0f * z);
    const Complex D3 = (k * g) * (z2 - one);

    Complex N (0.0f, 0.0f);
    Complex D (1.0f, 0.0f);
    const Complex sum = D1 + D2 + D3;

    switch (mode)
    {
        case lowPass: N = D2; D = sum; break;
        case highPass: N = D1; D = sum; break;
        case bandPass: N = q * D3; D = sum; break;
        case peak: N = D2 - D1; D = sum; break;
        case notch: N = D1 + D2; D = sum; break;
        case allPass: N = D1 + D2 - D3; D = sum; break;
        case bell:
        {
            const Complex gz = g * (one + z);
            const Complex P = gz * (m2 * gz + m1 * (z - one));
            // N and D are both multiplied by A, which replaces the division of k by A in the audio
            // coefficients.
            N = A * (m0 * (D1 + D2) + P) + m0 * D3;
            D = A * (D1 + D2) + D3;
            break;
        }
        case lowShelf:
        {
            const float rootA = std::sqrt (A);
            N = A * m0 * D1 + (m0 + m2) * D2 + rootA * (m1 * q + m0) * D3;
            D = A * D1 + D2 + rootA * D3;
            break;
        }
        case highShelf:
        {
            const float rootA = std::sqrt (A);
            D = D1 + A * D2 + rootA * D3;
            const Complex gz = (g * rootA) * (one + z);
            const Complex P = gz * (m2 * gz + m1 * (z - one));
            N = m0 * D + P;
            break;
        }
        default: return 0.0f;
    }

    return std::sqrt (squaredMagnitude (N) / squaredMagnitude (D));
}

void StateVariableFilter::getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int count,
                                                         float cutoff, float sampleRate, const float* qs, Mode mode,
                                                         float gainDb, float initial, bool accumulate,
                                                         int stages) noexcept
{
    if (count <= 0)
        return;

    // Without a stage the curve is flat at initial. Returning here also keeps stages = 0 away from
    // the division in the gain below.
    if (stages < 1)
    {
        for (int i = 0; i < count; ++i)
            magnitudes[i] = accumulate ? magnitudes[i] + initial : initial;
        return;
    }

    // Holds the cutoff between 20 Hz, where p is 20 pi, and just under Nyquist, so that tan's
    // argument stays below pi / 2.
    const float p = cutoff < 20.0f
                        ? 62.831856f
                        : static_cast<float> (std::min (static_cast<double> (sampleRate) / 2.0001,
                                                        static_cast<double> (cutoff))
                                              * 3.1415927);
    const float g = std::tan (p / sampleRate);

    float A = 1.0f, m0 = 0.0f, mf = 0.0f, m2 = 0.0f;
    if (mode == bell || mode == lowShelf || mode == highShelf)
    {
        // Splits the gain evenly over the stages. 12 dB in two stages gives A of about 1.413, so
        // each stage reaches about 1.995 and both together 3.98.
        A = std::pow (10.0f, gainDb * 0.5f / static_cast<float> (stages) / 20.0f);
        if (mode == bell)
        {
            m0 = 1.0f;
            // mf is m1 without its factor k, because k differs per stage and is multiplied in by
            // the loop. The division by A stands for the bell's k being 1 / (q * A).
            mf = static_cast<float> ((static_cast<double> (A * A) - 1.0) / static_cast<double> (A));
            m2 = 0.0f;
        }
        else if (mode == lowShelf)
        {
            m0 = 1.0f;
            mf = A - 1.0f;
            m2 = A * A - 1.0f;
        }
        else
        {
            m0 = A * A;
            mf = static_cast<float> ((1.0 - static_cast<double> (A)) * static_cast<double> (A));
            m2 = 1.0f - A * A;
        }
    }

    for (int i = 0; i < count; ++i)
    {
        float m = initial;
        for (int s = 0; s < stages; ++s)
        {
            const float q = qs[s];
            const float k = 1.0f / q;
            m *= getMagnitudeForFrequency (frequencies[i], sampleRate, g, k, q, g * g, A, m0, mf * k, m2, mode);
        }
        // Adding 0.0f turns a negative zero into a positive one.
        magnitudes[i] = accumulate ? magnitudes[i] + m : m + 0.0f;
    }
}
