/*
 * Checks a state variable filter from two sides. measuredMagnitudes feeds an impulse through a
 * fresh filter and turns the output into one magnitude per FFT bin, and analyticMagnitude computes
 * the same curve from the coefficients of a second filter set up with the same values. The static
 * magnitude functions are then held against known gains and against that measurement. Other tests
 * cover clamped cutoffs, an unknown mode, extreme gains and the stage count and accumulation of
 * the array function.
 */
#include "nodes/dsp/StateVariableFilter.h"

#include <gtest/gtest.h>
#include <pffft.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Mode = StateVariableFilter::Mode;
constexpr float sampleRate = 48000.0f;
// A bin is 48000 / 8192 = 5.859375 Hz wide. The impulse response must have died away within these
// 8192 samples, about 171 ms, or cutting it off would distort the measured curve.
constexpr int fftSize = 8192;
constexpr double binHz = static_cast<double> (sampleRate) / fftSize;

// Takes an amplitude ratio, not a power: 2 gives about 6.02 dB. A magnitude of 0 gives minus
// infinity, so very small values are compared absolutely or skipped before they get here.
double toDb (double m)
{
    return 20.0 * std::log10 (m);
}

// Magnitude response measured from the impulse response of the audio path (process), one value
// per FFT bin 0 .. fftSize / 2.
std::vector<double> measuredMagnitudes (Mode mode, float cutoff, float q, double gainDb)
{
    // Memory from pffft_aligned_malloc has to go back through pffft_aligned_free, so the default
    // deleter of unique_ptr cannot be used.
    struct Free
    {
        void operator() (float* p) const { pffft_aligned_free (p); }
    };
    std::unique_ptr<float, Free> in (static_cast<float*> (pffft_aligned_malloc (fftSize * sizeof (float))));
    std::unique_ptr<float, Free> out (static_cast<float*> (pffft_aligned_malloc (fftSize * sizeof (float))));
    std::unique_ptr<PFFFT_Setup, decltype (&pffft_destroy_setup)> setup (pffft_new_setup (fftSize, PFFFT_REAL),
                                                                        &pffft_destroy_setup);

    StateVariableFilter f (sampleRate);
    // The settings go in with each sample, as in audio rendering, so the measurement covers the
    // path from the controls to the output and not just the recursion.
    for (int i = 0; i < fftSize; ++i)
        in.get()[i] = f.process (mode, i == 0 ? 1.0f : 0.0f, cutoff, q, gainDb);

    // The ordered transform puts the bins in ascending order, which the index arithmetic below
    // relies on. It is unscaled, so a unit impulse passed unchanged reads 1 in each bin and no
    // normalisation is needed.
    pffft_transform_ordered (setup.get(), in.get(), out.get(), nullptr, PFFFT_FORWARD);
    const float* o = out.get();
    std::vector<double> m (fftSize / 2 + 1);
    // The bins at 0 Hz and Nyquist are purely real and share the first pair of floats. The others
    // lie as real and imaginary pairs, so bin 171 is read from o[342] and o[343].
    m[0] = std::fabs (o[0]);
    m[fftSize / 2] = std::fabs (o[1]);
    for (int k = 1; k < fftSize / 2; ++k)
        m[static_cast<size_t> (k)] = std::hypot (o[2 * k], o[2 * k + 1]);
    return m;
}

// The response of the analog prototype that the trapezoidal step discretises, at frequency hz,
// with the filter's own coefficients: s = j tan(pi f / fs) / g, band = s / D, low = 1 / D.
double analyticMagnitude (const StateVariableFilter& f, Mode mode, double hz)
{
    using C = std::complex<double>;
    // Dividing by g puts the cutoff at s = j. There s * s + 1 vanishes and D = jk, so a low-pass
    // has the magnitude 1 / k, which is Q: 0.7071, or -3.01 dB, for the Butterworth case.
    const C s (0.0, std::tan (M_PI * hz / static_cast<double> (sampleRate)) / f.g);
    const C d = s * s + f.k * s + 1.0;
    const C band = s / d, low = 1.0 / d;
    switch (mode)
    {
        case Mode::lowPass: return std::abs (low);
        case Mode::highPass: return std::abs (1.0 - f.k * band - low);
        case Mode::bandPass: return std::abs (band);
        case Mode::peak: return std::abs (1.0 - f.k * band - 2.0 * low);
        case Mode::notch: return std::abs (1.0 - f.k * band);
        case Mode::allPass: return std::abs (1.0 - 2.0 * f.k * band);
        case Mode::bell: return std::abs (1.0 + f.m1 * band);
        case Mode::lowShelf: return std::abs (1.0 + f.m1 * band + f.m2 * low);
        case Mode::highShelf: return std::abs (f.m0 + f.m1 * band + f.m2 * low);
    }
    // Reached for a mode value outside the nine cases; the filter outputs 0 for such a mode too.
    return 0.0;
}

struct ResponseCase
{
    Mode mode;
    float cutoff;
    float q;
    double gainDb;
};

// A cutoff on an FFT bin, so the measured response holds the value at the cutoff.
constexpr float binCutoff = static_cast<float> (171 * binHz); // about 1002 Hz
// Must stay equal to the factor in binCutoff. 171 * 5.859375 Hz is 1001.953125 Hz, which a float
// holds exactly, so the cutoff falls on the bin and not beside it.
constexpr int cutoffBin = 171;
} // namespace

TEST (StateVariableFilter, ImpulseResponseMatchesTheAnalyticResponseForEveryMode)
{
    for (auto c : { ResponseCase { Mode::lowPass, binCutoff, 0.70710677f, 0.0 },
                    ResponseCase { Mode::highPass, binCutoff, 2.0f, 0.0 },
                    ResponseCase { Mode::bandPass, binCutoff, 10.0f, 0.0 },
                    ResponseCase { Mode::peak, 3000.0f, 1.5f, 0.0 }, ResponseCase { Mode::notch, 5000.0f, 0.7f, 0.0 },
                    ResponseCase { Mode::allPass, binCutoff, 0.7f, 0.0 },
                    ResponseCase { Mode::bell, 2000.0f, 1.0f, 9.0 },
                    ResponseCase { Mode::lowShelf, 800.0f, 0.7f, -12.0 },
                    ResponseCase { Mode::highShelf, 6000.0f, 0.7f, 12.0 } })
    {
        const auto measured = measuredMagnitudes (c.mode, c.cutoff, c.q, c.gainDb);
        // This filter never processes a sample; it only supplies the coefficients that
        // analyticMagnitude reads.
        StateVariableFilter f (sampleRate);
        f.updateCoeffs (c.mode, c.cutoff, c.q, c.gainDb);
        // Leaves out 0 Hz and Nyquist, where tan (pi / 2) in the analytic response has no usable
        // value. The step of 7 still gives 585 bins per mode.
        for (size_t k = 1; k < measured.size() - 1; k += 7)
        {
            const double expected = analyticMagnitude (f, c.mode, static_cast<double> (k) * binHz);
            // At 1e-4, an error of 1e-5 is already 0.8 dB, so the 0.01 dB limit would fail on
            // float rounding alone.
            if (expected < 1.0e-4) // deep in a notch or stop band, compare absolutely
                ASSERT_NEAR (measured[k], expected, 1.0e-5) << "mode " << c.mode << " bin " << k;
            else
                ASSERT_NEAR (toDb (measured[k]), toDb (expected), 0.01) << "mode " << c.mode << " bin " << k;
        }
    }
}

TEST (StateVariableFilter, CharacteristicGains)
{
    const auto lowPass = measuredMagnitudes (Mode::lowPass, binCutoff, 0.70710677f, 0.0);
    EXPECT_NEAR (toDb (lowPass[cutoffBin]), -3.0103, 0.005) << "Butterworth low-pass at its cutoff";
    EXPECT_NEAR (toDb (lowPass[1]), 0.0, 0.005);

    const auto bandPass = measuredMagnitudes (Mode::bandPass, binCutoff, 10.0f, 0.0);
    // At the cutoff band = s / D becomes j / (jk) = 1 / k, so a Q of 10 reads as a gain of 10.
    EXPECT_NEAR (bandPass[cutoffBin], 10.0, 0.01) << "the band-pass peak gain is Q";

    const auto allPass = measuredMagnitudes (Mode::allPass, 3000.0f, 0.5f, 0.0);
    for (size_t k = 1; k < allPass.size() - 1; ++k)
        ASSERT_NEAR (allPass[k], 1.0, 1.0e-4) << "bin " << k;

    // Shelves reach their gain far from the cutoff; the bell at its centre. The gain goes through
    // the fast exponent, which is within 0.02 dB here.
    const auto lowShelf = measuredMagnitudes (Mode::lowShelf, 2000.0f, 0.7071f, 12.0);
    // Bin 1 is about 5.9 Hz and the last bin used is about 23994 Hz. Both are far enough from 2000
    // Hz for the shelf to have levelled out.
    EXPECT_NEAR (toDb (lowShelf[1]), 12.0, 0.05);
    EXPECT_NEAR (toDb (lowShelf[fftSize / 2 - 1]), 0.0, 0.05);
    const auto highShelf = measuredMagnitudes (Mode::highShelf, 2000.0f, 0.7071f, -12.0);
    EXPECT_NEAR (toDb (highShelf[fftSize / 2 - 1]), -12.0, 0.05);
    EXPECT_NEAR (toDb (highShelf[1]), 0.0, 0.05);
    const auto bell = measuredMagnitudes (Mode::bell, binCutoff, 2.0f, 12.0);
    EXPECT_NEAR (toDb (bell[cutoffBin]), 12.0, 0.05);
}

TEST (StateVariableFilter, EdgeCasesOfTheAudioPath)
{
    StateVariableFilter f (sampleRate);
    // 30000 Hz lies above Nyquist at 24000 Hz, where tan would turn negative (about -2.4). The
    // limit keeps the angle just below pi / 2, and g0 comes out large but positive, about 637.
    f.updateCoeffs (Mode::lowPass, 30000.0, 0.7071, 0.0);
    EXPECT_DOUBLE_EQ (f.g0, std::tan (0.999 * 1.5707963705062866)) << "cutoff limited to 0.999 x Nyquist";

    // Bell and shelves at 0 dB pass the input unchanged.
    for (Mode m : { Mode::bell, Mode::lowShelf, Mode::highShelf })
    {
        StateVariableFilter flat (sampleRate);
        flat.updateCoeffs (m, 1000.0, 0.7, 0.0);
        EXPECT_EQ (flat.m1, 0.0) << m;
        EXPECT_EQ (flat.m0, 1.0) << m;
        for (float x : { 1.0f, -0.5f, 0.25f, 0.0f })
            EXPECT_FLOAT_EQ (flat.process (m, x, 1000.0f, 0.7f, 0.0), x) << m;
    }

    // A mode above 8 outputs 0 while the states keep moving.
    StateVariableFilter none (sampleRate);
    // The cast makes a value that no enumerator has, so this exercises the path where no output
    // mix is chosen.
    for (float x : { 1.0f, 0.0f, 0.0f })
        EXPECT_EQ (none.process (static_cast<Mode> (9), x, 1000.0f, 0.7f, 6.0), 0.0f);
    EXPECT_NE (none.ic1eq, 0.0);

    f.reset();
    EXPECT_EQ (f.ic1eq, 0.0);
    EXPECT_EQ (f.ic2eq, 0.0);
}

TEST (StateVariableFilter, ExtremeGainsStayFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (Mode m : { Mode::bell, Mode::lowShelf, Mode::highShelf })
        for (double db : { -1000.0, -inf, 1000.0, inf, std::nan ("") })
        {
            // A fresh filter per gain keeps a value that is not finite from leaking from one case
            // into the next. As a plain ratio 1000 dB is 1e50, more than a float can hold, so the
            // output stays finite only if the gain is bounded on the way.
            StateVariableFilter f (sampleRate);
            // An impulse every 50 samples, 40 in all, keeps exciting the states so that slow
            // growth would show.
            for (int i = 0; i < 2000; ++i)
            {
                const float y = f.process (m, i % 50 == 0 ? 1.0f : 0.0f, 1000.0f, 0.7f, db);
                ASSERT_TRUE (std::isfinite (y)) << "mode " << m << " gain " << db << " sample " << i;
            }
        }
}

TEST (StateVariableFilter, MagnitudeFunctions)
{
    const float fs = sampleRate;
    const float cutoff = 1000.0f;
    const float q10 = 10.0f;
    // The static function gets its coefficients from the caller, so g, k = 1 / q and g * g have to
    // be worked out here from the same cutoff and sample rate.
    const float g = std::tan (cutoff * 3.1415927f / fs);

    EXPECT_NEAR (StateVariableFilter::getMagnitudeForFrequency (cutoff, fs, g, 1.0f / q10, q10, g * g, 1.0f, 0, 0, 0,
                                                                Mode::bandPass),
                 10.0f, 0.1f);
    for (float hz : { 20.0f, 200.0f, 1000.0f, 5000.0f, 15000.0f, 23000.0f })
        EXPECT_NEAR (StateVariableFilter::getMagnitudeForFrequency (hz, fs, g, 1.4142f, 0.7071f, g * g, 1.0f, 0, 0, 0,
                                                                    Mode::allPass),
                     1.0f, 2.0e-3f)
            << hz;

    // At 0 Hz: low-pass and notch pass, high-pass and band-pass block.
    struct Case { Mode mode; float expected; };
    for (auto c : { Case { Mode::lowPass, 1.0f }, Case { Mode::notch, 1.0f }, Case { Mode::highPass, 0.0f },
                    Case { Mode::bandPass, 0.0f }, Case { static_cast<Mode> (9), 0.0f } })
        EXPECT_NEAR (StateVariableFilter::getMagnitudeForFrequency (0.0f, fs, g, 1.4142f, 0.7071f, g * g, 1.0f, 0, 0, 0,
                                                                    c.mode),
                     c.expected, 1.0e-3f)
            << c.mode;
}

TEST (StateVariableFilter, MagnitudeArrayFollowsTheAudioPath)
{
    // The curve drawn for the editor agrees with the measured response of the audio path to
    // within the accuracy of the fast sine and cosine. The gains are those where the audio path's
    // fast exponent is exact (A = 2 or 1/2), since the curve uses the exact one.
    const double exactDb = 40.0 / 3.3219280948873622; // 20 log10(4)
    for (auto c : { ResponseCase { Mode::lowPass, 1000.0f, 0.7071f, 0.0 },
                    ResponseCase { Mode::bandPass, 2000.0f, 4.0f, 0.0 },
                    ResponseCase { Mode::bell, 2000.0f, 1.0f, exactDb },
                    ResponseCase { Mode::lowShelf, 800.0f, 0.7f, -exactDb },
                    ResponseCase { Mode::highShelf, 6000.0f, 0.7f, exactDb } })
    {
        const auto measured = measuredMagnitudes (c.mode, c.cutoff, c.q, c.gainDb);
        std::vector<float> hz, mags;
        // 111 points from about 23 Hz to 23871 Hz, placed on FFT bins so that each one has a
        // measured value to compare with.
        for (int k = 4; k < fftSize / 2; k += 37)
            hz.push_back (static_cast<float> (k * binHz));
        mags.resize (hz.size());
        StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), mags.data(), static_cast<int> (hz.size()),
                                                            c.cutoff, sampleRate, &c.q, c.mode,
                                                            static_cast<float> (c.gainDb), 1.0f, false, 1);
        for (size_t i = 0; i < hz.size(); ++i)
        {
            // hz was rounded to float, so the quotient can fall just below a whole number;
            // truncating would then pick the neighbouring bin.
            const size_t k = static_cast<size_t> (std::lround (hz[i] / binHz));
            // Below -60 dB a small absolute error of the fast sine and cosine becomes a large one
            // in dB.
            if (measured[k] < 1.0e-3)
                continue;
            ASSERT_NEAR (toDb (mags[i]), toDb (measured[k]), 0.5) << "mode " << c.mode << " at " << hz[i] << " Hz";
        }
    }
}

TEST (StateVariableFilter, MagnitudeArrayStagesAndAccumulation)
{
    const std::vector<float> hz { 100.0f, 1000.0f, 10000.0f };
    // One Q per stage, so the two-stage calls need two entries.
    const float qs[] = { 0.7071f, 0.7071f };
    std::vector<float> one (3), two (3), sum (3, 0.0f);

    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), one.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::lowPass, 0.0f, 1.0f, false, 1);
    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), two.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::lowPass, 0.0f, 1.0f, false, 2);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ (two[i], one[i] * one[i]) << "a cascade multiplies";

    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), sum.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::lowPass, 0.0f, 1.0f, true, 1);
    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), sum.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::lowPass, 0.0f, 1.0f, true, 2);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ (sum[i], one[i] + two[i]) << "accumulate adds the calls";

    std::vector<float> initial { 5.0f, 5.0f, 5.0f };
    // With no stages the result is the start value itself, 0.25. Accumulating gives 5 + 0.25 =
    // 5.25, and the next call without accumulation overwrites that with 0.25. The start value 9 of
    // the last call would show if a count of 0 still wrote something.
    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), initial.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::bell, 6.0f, 0.25f, true, 0);
    EXPECT_EQ (initial, (std::vector<float> { 5.25f, 5.25f, 5.25f })) << "no stages: initial is added";
    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), initial.data(), 3, 1000.0f, sampleRate, qs,
                                                        Mode::bell, 6.0f, 0.25f, false, 0);
    EXPECT_EQ (initial, (std::vector<float> { 0.25f, 0.25f, 0.25f }));
    StateVariableFilter::getMagnitudeForFrequencyArray (hz.data(), initial.data(), 0, 1000.0f, sampleRate, qs,
                                                        Mode::bell, 6.0f, 9.0f, false, 1);
    EXPECT_EQ (initial[0], 0.25f) << "count 0 writes nothing";
}
