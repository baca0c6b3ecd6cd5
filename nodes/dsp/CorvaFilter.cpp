#include "nodes/dsp/CorvaFilter.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float smoothingSeconds = 0.02f;
constexpr float minCutoffHz = 20.0f;
constexpr float unsetGainDb = -40.0f;
constexpr float gainSetAboveDb = -30.0f;
constexpr float maxGainDb = 1000.0f;

// Control targets are held to values the smoothers can follow; a NaN would stay in them for good.
float qTarget (float q) noexcept { return limitTo (q, FilterUtils::minQ, FilterUtils::maxQ); }
float gainTarget (float db) noexcept { return std::isnan (db) ? 0.0f : limitTo (db, -maxGainDb, maxGainDb); }
} // namespace

CorvaFilter::CorvaFilter (float fs, int)
    : coefficient (std::exp (-1.0f / (smoothingSeconds * fs))), sampleRate (fs)
{
    sectionsA.fill (StateVariableFilter (fs));
    sectionsB.fill (StateVariableFilter (fs));
    const int ringSize = static_cast<int> (std::ceil (0.5f * fs));
    for (auto& comb : combs)
        comb = std::make_unique<DelayLine> (ringSize);
    reset();
}

void CorvaFilter::reset() noexcept
{
    for (auto& s : sectionsA)
        s.reset();
    for (auto& s : sectionsB)
        s.reset();
    for (auto& comb : combs)
        comb->clear();
}

float CorvaFilter::cutoffTarget (float const* const* in, int i, bool offsetLowers) const noexcept
{
    float f = in[1][i];
    if (in[5][i] != 0.0f)
        f = std::exp2 ((std::pow (limitTo ((f - 20.0f) / 19980.0f, 0.0f, 1.0e4f), 0.25f) * 119.0f + 16.0f) * 0.083333336f
                       + 3.0313597f);
    f *= fastExp2 (in[3][i] * (offsetLowers ? -0.01f : 0.01f));
    return limitTo (f, minCutoffHz, 0.5f * sampleRate);
}

void CorvaFilter::process (float const* const* in, float* out, int n, int numInputsGiven) noexcept
{
    if (numInputsGiven != numInputs)
    {
        std::fill_n (out, std::max (n, 0), 0.0f);
        return;
    }
    if (n <= 0)
        return;

    const auto m = static_cast<FilterUtils::Mode> (mode.load (std::memory_order_relaxed));
    const int N = std::min (stages.load (std::memory_order_relaxed), FilterUtils::maxStages);
    const bool offsetLowers = channel.load (std::memory_order_relaxed) == 0;

    if (smoothedQ < 0.0f)
        smoothedQ = qTarget (in[2][0]);
    if (smoothedCutoff < 0.0f)
        smoothedCutoff = cutoffTarget (in, 0, offsetLowers);
    if (! (smoothedGain >= gainSetAboveDb))
        smoothedGain = gainTarget (in[4][0]);

    if (N < 1)
    {
        std::copy_n (in[0], n, out);
        return;
    }

    const float c = coefficient;
    const bool comb = m == FilterUtils::comb1 || m == FilterUtils::comb2;
    const auto svfMode = static_cast<StateVariableFilter::Mode> (m);

    for (int i = 0; i < n; ++i)
    {
        const float qt = qTarget (in[2][i]);
        const float ct = cutoffTarget (in, i, offsetLowers);
        smoothedQ = (smoothedQ - qt) * c + qt;
        smoothedCutoff = (smoothedCutoff - ct) * c + ct;
        FilterUtils::fillArrayOfQs (m, smoothedQ, N, qs);

        // A sample that is not finite, or beyond the loop limit, would stay in the sections' states
        // and the comb rings; they get silence instead.
        float x = withinLoopLimit (in[0][i]);

        if (comb)
        {
            smoothedGain = unsetGainDb;
            const float delay = sampleRate / smoothedCutoff - 1.0f;
            for (int s = 0; s < N; ++s)
            {
                DelayLine& ring = *combs[static_cast<std::size_t> (s)];
                const float r = ring.read (delay);
                const float b = qs[s];
                const float y = (r * b + x) / (b + 1.0f);
                ring.write (m == FilterUtils::comb1 ? x : y);
                ring.advance();
                x = y;
            }
        }
        else if (m == FilterUtils::formant)
        {
            smoothedGain = unsetGainDb;
            float f1 = 0.0f, f2 = 0.0f;
            FilterUtils::formantFrequencies (smoothedCutoff, f1, f2);
            float a = x, b = x;
            for (int s = 0; s < N; ++s)
            {
                auto& sa = sectionsA[static_cast<std::size_t> (s)];
                auto& sb = sectionsB[static_cast<std::size_t> (s)];
                sa.updateCoeffs (StateVariableFilter::bandPass, f1, qs[s], 0.0);
                a = static_cast<float> (sa.tick (a).band);
                sb.updateCoeffs (StateVariableFilter::bandPass, f2, qs[s], 0.0);
                b = static_cast<float> (sb.tick (b).band);
            }
            x = (b - a) * 0.5f + a;
        }
        else
        {
            const float gt = gainTarget (in[4][i]);
            smoothedGain = (smoothedGain - gt) * c + gt;
            const double sectionGain = static_cast<double> (smoothedGain / static_cast<float> (N));
            for (int s = 0; s < N; ++s)
                x = sectionsA[static_cast<std::size_t> (s)].process (svfMode, x, smoothedCutoff, qs[s], sectionGain);
        }

        if (! std::isfinite (x))
        {
            for (auto& s : sectionsA)
                s.reset();
            for (auto& s : sectionsB)
                s.reset();
            for (auto& ring : combs)
                ring->clear();
            x = 0.0f;
        }
        out[i] = x;
    }
}
