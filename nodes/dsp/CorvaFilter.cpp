/*
 * Filters a block through up to maxStages stages in series, as combs, as two parallel formant
 * banks or as state variable sections. process() reads the settings once per block, then for each
 * sample glides Q, cutoff and, where used, gain, calls updateSections() and runs the stages. Two
 * caches save work: one keeps the last cutoff target, the other skips coefficients whose settings
 * have not changed. Unset smoothers start at their input instead of gliding.
 */
#include "nodes/dsp/CorvaFilter.h"

#include "nodes/dsp/FastMath.h"

#include <algorithm>
#include <bit>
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
// NaN is caught first and becomes 0 dB.
float gainTarget (float db) noexcept { return std::isnan (db) ? 0.0f : limitTo (db, -maxGainDb, maxGainDb); }
} // namespace

CorvaFilter::CorvaFilter (float fs, int)
    : coefficient (std::exp (-1.0f / (smoothingSeconds * fs))), sampleRate (fs)
{
    sectionsA.fill (StateVariableFilter (fs));
    sectionsB.fill (StateVariableFilter (fs));
    // Half a second is ample: the lowest cutoff of 20 Hz needs a delay of just under 0.05 s.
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
    // With this switch on, the input is read as a position from 20 to 20000 and bent onto a pitch
    // scale. The ends stay near 20.6 Hz and 19.9 kHz, while about 1269 gives 640 Hz. The limit
    // keeps a negative base away from the root.
    if (in[5][i] != 0.0f)
        f = std::exp2 ((std::pow (limitTo ((f - 20.0f) / 19980.0f, 0.0f, 1.0e4f), 0.25f) * 119.0f + 16.0f) * 0.083333336f
                       + 3.0313597f);
    // An offset of 100 is one octave, and channel 0 goes the other way: 1000 Hz becomes about 500
    // Hz there and 2000 Hz elsewhere.
    f *= fastExp2 (in[3][i] * (offsetLowers ? -0.01f : 0.01f));
    // Limited last, so that the offset cannot push the cutoff out of range.
    return limitTo (f, minCutoffHz, 0.5f * sampleRate);
}

float CorvaFilter::cachedCutoffTarget (float const* const* in, int i, bool offsetLowers) noexcept
{
    // Holds what cutoffTarget() reads from the inputs. Input 5 counts only as zero or not, so
    // other changes of it need no new target.
    const uint32_t key[3] = { std::bit_cast<uint32_t> (in[1][i]), std::bit_cast<uint32_t> (in[3][i]),
                              in[5][i] != 0.0f ? 1u : 0u };
    if (! targetMade || offsetLowers != targetOffsetLowers || key[0] != targetKey[0] || key[1] != targetKey[1]
        || key[2] != targetKey[2])
    {
        target = cutoffTarget (in, i, offsetLowers);
        std::copy (std::begin (key), std::end (key), std::begin (targetKey));
        targetOffsetLowers = offsetLowers;
        targetMade = true;
    }
    return target;
}

void CorvaFilter::updateSections (FilterUtils::Mode m, int N, bool gainMode) noexcept
{
    const uint32_t cutoffBits = std::bit_cast<uint32_t> (smoothedCutoff);
    const uint32_t qBits = std::bit_cast<uint32_t> (smoothedQ);
    // Modes without gain use a fixed 0, so the gain cannot cause a rebuild there.
    const uint32_t gainBits = gainMode ? std::bit_cast<uint32_t> (smoothedGain) : 0u;
    Made& made = sectionsMade;
    // A new mode or stage count makes Q and cutoff count as moved, which forces a full rebuild.
    const bool sameSettings = made.valid && made.mode == m && made.stages == N;
    const bool qMoved = ! sameSettings || made.q != qBits;
    const bool cutoffMoved = ! sameSettings || made.cutoff != cutoffBits;
    if (! qMoved && ! cutoffMoved && made.gain == gainBits)
        return;

    // The stage Qs do not depend on the cutoff, so a cutoff sweep alone reuses them.
    if (qMoved)
        FilterUtils::fillArrayOfQs (m, smoothedQ, N, qs);

    if (m == FilterUtils::formant)
    {
        float f1 = 0.0f, f2 = 0.0f;
        FilterUtils::formantFrequencies (smoothedCutoff, f1, f2);
        const double g1 = sectionsA[0].prewarp (f1);
        const double g2 = sectionsB[0].prewarp (f2);
        for (int s = 0; s < N; ++s)
        {
            sectionsA[static_cast<std::size_t> (s)].updateCoeffsPrewarped (StateVariableFilter::bandPass, g1, qs[s], 0.0);
            sectionsB[static_cast<std::size_t> (s)].updateCoeffsPrewarped (StateVariableFilter::bandPass, g2, qs[s], 0.0);
        }
    }
    else if (m != FilterUtils::comb1 && m != FilterUtils::comb2)
    {
        // Every section has the sample rate and the cutoff, so one tangent serves them all.
        const double g0 = sectionsA[0].prewarp (smoothedCutoff);
        // The stages are in series, so their decibels add up: 12 dB over 4 stages is 3 dB each.
        const double sectionGain = static_cast<double> (smoothedGain / static_cast<float> (N));
        const auto svfMode = static_cast<StateVariableFilter::Mode> (m);
        for (int s = 0; s < N; ++s)
            sectionsA[static_cast<std::size_t> (s)].updateCoeffsPrewarped (svfMode, g0, qs[s], sectionGain);
    }

    made = { true, m, N, cutoffBits, qBits, gainBits };
}

void CorvaFilter::process (float const* const* in, float* out, int n, int numInputsGiven) noexcept
{
    if (numInputsGiven != numInputs)
    {
        // A wrong number of inputs gives silence, and the max guards against a negative count.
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
    // Written as a negation so that NaN counts as unset too.
    if (! (smoothedGain >= gainSetAboveDb))
        smoothedGain = gainTarget (in[4][0]);

    // Without stages the input passes through unchanged.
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
        const float ct = cachedCutoffTarget (in, i, offsetLowers);
        smoothedQ = (smoothedQ - qt) * c + qt;
        smoothedCutoff = (smoothedCutoff - ct) * c + ct;

        // A sample that is not finite, or beyond the loop limit, would stay in the sections' states
        // and the comb rings; they get silence instead.
        float x = withinLoopLimit (in[0][i]);

        if (comb)
        {
            // Marks the gain as unset, so a later block in a gain mode starts at its input.
            smoothedGain = unsetGainDb;
            updateSections (m, N, false);
            const float delay = sampleRate / smoothedCutoff - 1.0f;
            for (int s = 0; s < N; ++s)
            {
                DelayLine& ring = *combs[static_cast<std::size_t> (s)];
                const float r = ring.read (delay);
                const float b = qs[s];
                // The weights add up to 1: b = 3 gives three quarters of the delayed sample and
                // one quarter of the new one.
                const float y = (r * b + x) / (b + 1.0f);
                // Comb 1 stores the stage's input, which gives a single echo per stage. Comb 2
                // stores the output, so its echoes repeat.
                ring.write (m == FilterUtils::comb1 ? x : y);
                ring.advance();
                x = y;
            }
        }
        else if (m == FilterUtils::formant)
        {
            smoothedGain = unsetGainDb;
            updateSections (m, N, false);
            float a = x, b = x;
            for (int s = 0; s < N; ++s)
            {
                a = static_cast<float> (sectionsA[static_cast<std::size_t> (s)].tick (a).band);
                b = static_cast<float> (sectionsB[static_cast<std::size_t> (s)].tick (b).band);
            }
            // The plain average of the two banks.
            x = (b - a) * 0.5f + a;
        }
        else
        {
            const float gt = gainTarget (in[4][i]);
            smoothedGain = (smoothedGain - gt) * c + gt;
            updateSections (m, N, true);
            for (int s = 0; s < N; ++s)
            {
                auto& section = sectionsA[static_cast<std::size_t> (s)];
                const double v = static_cast<double> (x);
                // The output of one stage is the input of the next.
                x = static_cast<float> (section.output (svfMode, v, section.tick (v)));
            }
        }

        // Clears the states of every mode, since a value that is not finite would otherwise keep
        // coming back. The smoothed controls stay as they are.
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
