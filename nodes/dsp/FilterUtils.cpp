/*
 * Works out the section Qs of a filter cascade and the magnitude curve that cascade draws.
 * fillArrayOfQs spreads one Q control over the sections, and getMagnitudeForFrequencyArray reads
 * that array, so the two calls must be given the same mode and stage count. getFilterCurve runs
 * both: it lays out a frequency grid, fills the Qs, computes the magnitudes and, unless raw values
 * are wanted, scales them to 0 .. 1. The only shared state is a constant table built at start-up.
 */
#include "nodes/dsp/FilterUtils.h"

#include "nodes/dsp/FastMath.h"
#include "nodes/dsp/StateVariableFilter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace FilterUtils
{
const std::unordered_map<std::string, Mode> modeMap {
    { "Lowpass", lowpass },   { "Highpass", highpass }, { "Bandpass", bandpass }, { "Peak", peak },
    { "Notch", notch },       { "Allpass", allpass },   { "Bell", bell },         { "Lowshelf", lowshelf },
    { "Highshelf", highshelf }, { "Comb 1", comb1 },    { "Comb 2", comb2 },      { "Formant", formant },
};

namespace
{
constexpr float pi = 3.1415927f;
constexpr float butterworthQ = 0.70710677f;

// The lowest frequency a log axis takes; log2 of 0 or below has no value.
constexpr float minLogFrequencyHz = 0.001f;

// 2 cos((2s + 1) pi / 4N) of the Butterworth distribution and the peak mode's factor
// (1 / 2^(N - 1))^(1 / N), for N = 1 .. maxStages; built once at start-up.
struct CascadeTable
{
    float twoCos[maxStages + 1][maxStages] {};
    double peakFactor[maxStages + 1] {};

    CascadeTable()
    {
        for (int n = 1; n <= maxStages; ++n)
        {
            // Row n has n entries and the rest stay 0. fillArrayOfQs divides by them, so it must
            // stay within s < n.
            for (int s = 0; s < n; ++s)
                twoCos[n][s] = 2.0f * std::cos (static_cast<float> (2 * s + 1) * pi / static_cast<float> (4 * n));
            peakFactor[n] = std::pow (1.0 / std::ldexp (1.0, n - 1), 1.0 / n);
        }
    }
};
const CascadeTable cascade;

float note (float hz) noexcept
{
    // Note numbers with 440 Hz at 69: 12 * log2(440) is about 105.376.
    return 12.0f * std::log2 (std::max (hz, minLogFrequencyHz)) - 36.376316f;
}
} // namespace

void formantFrequencies (float cutoff, float& f1, float& f2) noexcept
{
    // 20 Hz gives 0 and 20000 Hz gives 7; 1268.75 Hz gives 0.0625^0.25 * 7 = 3.5, halfway between
    // entries 3 and 4. Above 20000 Hz v passes 7 and the masked indices wrap round to entry 0; the
    // upper limit keeps v at 70 or less, so the cast to int holds.
    const float v = std::pow (limitTo ((cutoff - 20.0f) / 19980.0f, 0.0f, 1.0e4f), 0.25f) * 7.0f;
    const float fl = std::floor (v);
    const int j = static_cast<int> (fl);
    const int i0 = j & 7, i1 = (j + 1) & 7;
    const float t = v - fl;
    f1 = formant1Table[i0] + (formant1Table[i1] - formant1Table[i0]) * t;
    f2 = formant2Table[i0] + (formant2Table[i1] - formant2Table[i0]) * t;
}

void fillArrayOfQs (Mode mode, float q, int stages, float* qs) noexcept
{
    const int n = std::min (stages, maxStages);
    if (n < 1)
        return;
    const float inverseN = 1.0f / static_cast<float> (n);

    if (mode == comb1 || mode == comb2)
    {
        const float amount = limitTo (q, minCombAmount, maxCombAmount);
        // An amount of 0.1 gives c = 0, no comb at all, and 14 gives 0.99.
        const float c = std::pow ((amount - 0.1f) / 13.9f, 0.3f) * 0.99f;
        float b = 0.0f;
        if (mode == comb1)
        {
            // A section's trough is (1 - b) / (1 + b) of its peak. Taking the n-th root makes the
            // whole cascade's trough (1 - c) / (1 + c) for any n: with c = 0.99 and two sections,
            // u is about 0.071 and b about 0.868.
            const float u = std::pow ((1.0f - c) / (1.0f + c), inverseN);
            b = (1.0f - u) / (1.0f + u);
        }
        else
        {
            // Here the product of 1 - b * b over the sections is held at 1 - c * c. With c = 0.99
            // and two sections, u is about 0.141 and b about 0.927.
            const float u = std::pow (1.0f - c * c, inverseN);
            b = std::sqrt (1.0f - u);
        }
        std::fill_n (qs, n, b);
        return;
    }

    const float limited = limitTo (q, minQ, maxQ);
    if (mode == notch)
    {
        // Equal notches in series widen the dip, so each section is narrowed in proportion: a Q of
        // 2 over 4 sections gives 8 each.
        std::fill_n (qs, n, static_cast<float> (n) * limited);
        return;
    }

    // The formant mapping lifts low Qs and meets the plain one at 14: 2 becomes 3.5, 14 stays 14.
    const float x = mode == formant ? (limited + 2.0f) * 0.875f : limited;
    // One section gets x itself. Two sections at a Q of 0.7071 have p = 1 and get about 0.541 and
    // 1.307, the fourth-order Butterworth pair.
    const float p = std::pow (x / butterworthQ, inverseN);
    for (int s = 0; s < n; ++s)
    {
        const float section = p / cascade.twoCos[n][s];
        qs[s] = mode == peak ? static_cast<float> (static_cast<double> (section) * cascade.peakFactor[n]) : section;
    }
}

void getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int count, float cutoff,
                                    float sampleRate, const float* qs, Mode mode, float gainDb, int stages) noexcept
{
    // Also protects the read of frequencies[0] in the comb branch.
    if (count <= 0)
        return;
    stages = std::min (stages, maxStages);

    if (mode == formant)
    {
        const float fc = limitTo (cutoff, 20.0f, 0.5f * sampleRate);
        float f1 = 0.0f, f2 = 0.0f;
        formantFrequencies (fc, f1, f2);
        StateVariableFilter::getMagnitudeForFrequencyArray (frequencies, magnitudes, count, f1, sampleRate, qs,
                                                            StateVariableFilter::bandPass, 0.0f, 0.5f, false, stages);
        StateVariableFilter::getMagnitudeForFrequencyArray (frequencies, magnitudes, count, f2, sampleRate, qs,
                                                            StateVariableFilter::bandPass, 0.0f, 0.5f, true, stages);
        return;
    }

    if (mode == comb1 || mode == comb2)
    {
        if (stages < 1)
        {
            std::fill_n (magnitudes, count, 1.0f);
            return;
        }
        // fillArrayOfQs gives every comb section the same b, so one section's magnitude raised to
        // the power of stages is the whole cascade.
        const float b = qs[0];
        const float fc = limitTo (cutoff, 20.0f, 0.5f * sampleRate);
        // Phase per Hz for a delay of sampleRate / fc - 1 samples: 47 samples for 1000 Hz at 48000
        // Hz.
        const float k = (sampleRate / fc - 1.0f) * 6.2831855f / sampleRate;
        float phase = frequencies[0] * k;
        for (int i = 0; i < count; ++i)
        {
            const float delta = frequencies[i] * k - phase;
            // On a sparse grid the phase could jump over peaks and troughs. A step above pi / 4
            // therefore moves to the next quarter turn, where the cosine is 0 or +-1; phase then
            // lags behind the true value and catches up when the steps allow it. This relies on
            // ascending frequencies.
            if (delta > 0.7853982f)
                phase = std::round (phase / 1.5707964f) * 1.5707964f + 1.5707964f;
            else
                phase += delta;
            const float c = std::cos (phase);
            // The audio path's sections: (x + b x[n - D]) / (b + 1) and y = (x + b y[n - D]) / (b + 1).
            const float m = mode == comb1 ? std::sqrt ((2.0f * c + b) * b + 1.0f) / (b + 1.0f)
                                          : 1.0f / std::sqrt (((b + 1.0f) - 2.0f * b * c) * (b + 1.0f) + b * b);
            magnitudes[i] = static_cast<float> (std::pow (static_cast<double> (m), stages));
        }
        return;
    }

    // The cast needs both Mode enums to give the remaining responses the same numbers.
    StateVariableFilter::getMagnitudeForFrequencyArray (frequencies, magnitudes, count, cutoff, sampleRate, qs,
                                                        static_cast<StateVariableFilter::Mode> (mode), gainDb, 1.0f,
                                                        false, stages);
}

void getFilterCurve (float* magnitudes, float* frequencies, float* qs, float cutoff, float q, float gainDb, Mode mode,
                     int stages, int numPoints, bool linear, bool rawMagnitudes, float minFrequency,
                     float maxFrequency, float minDb, float maxDb, float sampleRate) noexcept
{
    if (numPoints < 1)
        return;
    stages = std::min (stages, maxStages);

    // Grid position of the cutoff, 0 at minFrequency and 1 at maxFrequency.
    const float low = linear ? minFrequency : note (minFrequency);
    const float span = linear ? maxFrequency - minFrequency : note (maxFrequency) - low;
    float p = span != 0.0f ? ((linear ? cutoff : note (cutoff)) - low) / span : 0.0f;
    if (! std::isfinite (p))
        p = 0.0f;

    // One grid point falls on the cutoff; a single point is the cutoff itself.
    const float step = numPoints > 1 ? 1.0f / static_cast<float> (numPoints - 1) : 0.0f;
    // The whole grid shifts by less than one step. With 11 points and p = 0.53 the offset is 0.03,
    // so point 5 lands on 0.53 and the last point, at 1.03, lies past maxFrequency.
    const float offset = numPoints > 1 ? p - std::trunc (p / step) * step : p;
    for (int i = 0; i < numPoints; ++i)
    {
        const float t = static_cast<float> (i) * step + offset;
        // The inverse of note: 69 / 12 + 3.03136 = 8.78136, and 2 to that power is 440 Hz.
        frequencies[i] = linear ? t * span + low : std::exp2 ((t * span + low) * 0.083333336f + 3.0313597f);
    }

    fillArrayOfQs (mode, q, stages, qs);
    getMagnitudeForFrequencyArray (frequencies, magnitudes, numPoints, cutoff, sampleRate, qs, mode, gainDb, stages);

    if (rawMagnitudes)
        return;
    const float dbSpan = maxDb - minDb;
    for (int i = 0; i < numPoints; ++i)
    {
        // The floor of 0.000001 is -120 dB and keeps the logarithm finite at a perfect null.
        const float db = 20.0f * std::log10 (std::max (0.000001f, magnitudes[i]));
        // minDb maps to 0 and maxDb to 1: in a range of -24 .. 24, a magnitude of 1 gives 0.5. An
        // empty range becomes a step at maxDb instead of a division by zero.
        const float y = dbSpan != 0.0f ? (db - minDb) / dbSpan : (db >= maxDb ? 1.0f : 0.0f);
        magnitudes[i] = limitTo (y, 0.0f, 1.0f);
    }
}
} // namespace FilterUtils
