/*
 * Checks the filter helper functions by number (mode values, section Qs, formant pairs, display
 * curves) and then the filter itself. The filter is driven through six channels, in the order
 * audio, cutoff, Q, offset, gain and remap. Its tests set up mode, stage count or channel first,
 * call process for one or more blocks, and look at the output or the smoothed cutoff. State
 * carries over from one process call to the next, which the recovery tests rely on.
 */
#include "nodes/dsp/CorvaFilter.h"
#include "nodes/dsp/FilterUtils.h"

#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using vorn::test::Noise;
using Mode = FilterUtils::Mode;

namespace
{
constexpr float fs = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The six filter inputs held at constants, with audio on input 0.
struct FilterInputs
{
    explicit FilterInputs (std::size_t n, float cutoff = 1000.0f, float q = 0.70710677f, float offset = 0.0f,
                           float gain = 0.0f, float remap = 0.0f)
        : channels { std::vector<float> (n, 0.0f), std::vector<float> (n, cutoff), std::vector<float> (n, q),
                     std::vector<float> (n, offset), std::vector<float> (n, gain), std::vector<float> (n, remap) }
    {
        for (std::size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data();
    }
    std::array<std::vector<float>, 6> channels;
    // These point into the vectors above and hold as long as those are not resized. A copy of the
    // struct would still point at the samples of its source, so tests build it in place and write
    // new audio into channels[0].
    std::array<const float*, 6> pointers {};
};
} // namespace

TEST (FilterUtils, ModeNamesMapToTheirValues)
{
    const char* names[] = { "Lowpass", "Highpass", "Bandpass", "Peak", "Notch", "Allpass",
                            "Bell", "Lowshelf", "Highshelf", "Comb 1", "Comb 2", "Formant" };
    // With twelve names looked up below, the size rules out a further one. Later tests cast 0 to
    // 11 to Mode and rest on these values.
    ASSERT_EQ (FilterUtils::modeMap.size(), 12u);
    for (int v = 0; v < 12; ++v)
        EXPECT_EQ (FilterUtils::modeMap.at (names[v]), v) << names[v];
}

TEST (FilterUtils, QDistributionOverACascade)
{
    struct Case
    {
        const char* name;
        Mode mode;
        float q;
        int stages;
        std::vector<float> expected;
    };
    // 0.5412 and 1.3066 are the section Qs of a fourth-order Butterworth filter, reached at q
    // 0.7071. At q 1.4142 the ratio is 2, so both are multiplied by sqrt (2), giving 0.7654 and
    // 1.8478. Peak scales the same pair by about 0.7071. For the combs the result is a
    // coefficient, from 0 at amount 0.1 to 0.99 at 14.
    const Case cases[] = {
        { "oneLowpassSectionIsQItself", FilterUtils::lowpass, 2.5f, 1, { 2.5f } },
        { "oneBellSectionIsQItself", FilterUtils::bell, 0.3f, 1, { 0.3f } },
        { "oneNotchSection", FilterUtils::notch, 4.0f, 1, { 4.0f } },
        { "notchIsStagesTimesQ", FilterUtils::notch, 1.5f, 3, { 4.5f, 4.5f, 4.5f } },
        { "fourthOrderButterworthPair", FilterUtils::lowpass, 0.70710677f, 2, { 0.5412f, 1.3066f } },
        { "butterworthScaledByTheSquareRootOfTheQRatio", FilterUtils::highpass, 1.4142135f, 2, { 0.7654f, 1.8478f } },
        { "peakScaledByItsFactor", FilterUtils::peak, 0.70710677f, 2, { 0.3827f, 0.9239f } },
        { "formantRaisesItsQ", FilterUtils::formant, 2.0f, 1, { 3.5f } },
        { "combAmountAtItsMinimumIsNoComb", FilterUtils::comb1, 0.1f, 4, { 0, 0, 0, 0 } },
        { "feedbackCombAtItsMinimumIsNoComb", FilterUtils::comb2, 0.1f, 2, { 0, 0 } },
        { "feedForwardCombStrongest", FilterUtils::comb1, 14.0f, 1, { 0.99f } },
        { "feedbackCombStrongest", FilterUtils::comb2, 14.0f, 1, { 0.99f } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::array<float, 8> qs;
        // A value that no case expects, so entries past the stage count show whether they were
        // written.
        qs.fill (-7.0f);
        FilterUtils::fillArrayOfQs (c.mode, c.q, c.stages, qs.data());
        for (std::size_t s = 0; s < c.expected.size(); ++s)
            EXPECT_NEAR (qs[s], c.expected[s], 2.0e-4f) << s;
        for (std::size_t s = c.expected.size(); s < qs.size(); ++s)
            EXPECT_EQ (qs[s], -7.0f) << "written past the stage count at " << s;
    }
}

TEST (FilterUtils, FeedForwardCombCascadeKeepsTheNotchDepthOfOneSection)
{
    for (int n : { 2, 5, 8 })
    {
        std::array<float, 8> one {}, many {};
        FilterUtils::fillArrayOfQs (FilterUtils::comb1, 9.0f, 1, one.data());
        FilterUtils::fillArrayOfQs (FilterUtils::comb1, 9.0f, n, many.data());
        // A feed-forward comb with coefficient b has gains from 1 - b to 1 + b, and gains in
        // series multiply, so each of n sections gets the nth root of the depth of one. If a
        // single section had 0.6, its ratio would be 0.4 / 1.6 = 0.25; two sections then need 0.5
        // each, which is b = 1/3.
        const float b = many[0];
        EXPECT_NEAR (std::pow ((1.0f - b) / (1.0f + b), static_cast<float> (n)), (1.0f - one[0]) / (1.0f + one[0]), 1e-5f);
    }
}

// Requests no script should send still give section Qs inside the ranges the sections are stable in.
TEST (FilterUtils, QsOfBadRequestsStayInTheirRange)
{
    const float requests[] = { 0.0f, -3.0f, kNaN, kInf, -kInf, 1.0e30f, 14.47f, 100.0f, 0.05f };
    for (int mode = 0; mode < 12; ++mode)
    {
        for (float q : requests)
        {
            for (int stages : { 1, 8 })
            {
                std::array<float, 8> qs;
                // Starts as NaN so that a section left unwritten fails the finite check.
                qs.fill (kNaN);
                FilterUtils::fillArrayOfQs (static_cast<Mode> (mode), q, stages, qs.data());
                for (int s = 0; s < stages; ++s)
                {
                    // For a comb the entry is its coefficient, which must stay below 1 or a
                    // feedback comb would not die away. The notch multiplies Q by the stage count,
                    // hence the 8 in the upper bound of the other modes.
                    const bool comb = mode == FilterUtils::comb1 || mode == FilterUtils::comb2;
                    ASSERT_TRUE (std::isfinite (qs[s])) << mode << " q " << q;
                    EXPECT_GE (qs[s], comb ? 0.0f : 0.001f) << mode << " q " << q;
                    EXPECT_LT (qs[s], comb ? 1.0f : 8.0f * FilterUtils::maxQ + 1.0f) << mode << " q " << q;
                }
            }
        }
    }
}

TEST (FilterUtils, FormantTableEntriesAtTheEndsOfTheCutoffRange)
{
    struct Case
    {
        float cutoff, f1, f2;
    };
    const Case cases[] = {
        { 20.0f, 240.0f, 2400.0f },   // position 0
        { 20000.0f, 820.0f, 1530.0f }, // position 7
        { 10.0f, 240.0f, 2400.0f },   // below the range: entry 0
        { kNaN, 240.0f, 2400.0f },
    };
    for (auto const& c : cases)
    {
        float f1 = 0.0f, f2 = 0.0f;
        FilterUtils::formantFrequencies (c.cutoff, f1, f2);
        EXPECT_NEAR (f1, c.f1, 0.05f) << c.cutoff;
        EXPECT_NEAR (f2, c.f2, 0.05f) << c.cutoff;
    }
    // Position 3.5 lies halfway between entries 3 and 4.
    const float halfway = 20.0f + 19980.0f * std::pow (3.5f / 7.0f, 4.0f);
    // The cutoff goes with the fourth power of the position: 20 + 19980 x 0.5^4 = 1268.75 Hz here.
    // The result is the mean of the two entries, 490 and 1900 Hz.
    float f1 = 0.0f, f2 = 0.0f;
    FilterUtils::formantFrequencies (halfway, f1, f2);
    EXPECT_NEAR (f1, 0.5f * (370.0f + 610.0f), 0.1f);
    EXPECT_NEAR (f2, 0.5f * (1900.0f + 1900.0f), 0.1f);
    // Beyond 20 kHz the position passes 7 and blends entry 7 back towards entry 0.
    FilterUtils::formantFrequencies (24000.0f, f1, f2);
    // 24 kHz gives 7 x (23980 / 19980)^(1/4), about position 7.33, a third of the way from entry 7
    // (820, 1530) to entry 0 (240, 2400), so f1 falls and f2 rises.
    EXPECT_GT (f2, 1530.0f);
    EXPECT_LT (f1, 820.0f);
}

TEST (FilterUtils, OneGridPointFallsOnTheCutoff)
{
    struct Case
    {
        const char* name;
        bool linear;
        int points;
        float cutoff, lo, hi;
    };
    // The row with few points shows why the grid has to give way to the cutoff: 7 points from 20
    // to 20000 Hz lie a factor of 3.16 apart, and an even grid would come no nearer to 440 Hz than
    // 632.
    const Case cases[] = {
        { "log", false, 256, 1234.5f, 20.0f, 20000.0f },
        { "logFewPoints", false, 7, 440.0f, 20.0f, 20000.0f },
        { "logAtTheLowEnd", false, 100, 20.0f, 20.0f, 20000.0f },
        { "linear", true, 200, 7777.0f, 0.0f, 24000.0f },
        { "linearAtTheHighEnd", true, 50, 24000.0f, 0.0f, 24000.0f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> f (static_cast<std::size_t> (c.points)), m (f.size());
        std::array<float, 8> qs {};
        FilterUtils::getFilterCurve (m.data(), f.data(), qs.data(), c.cutoff, 0.7f, 0.0f, FilterUtils::lowpass, 1,
                                     c.points, c.linear, false, c.lo, c.hi, -60.0f, 12.0f, fs);
        float nearest = std::numeric_limits<float>::max();
        for (float x : f)
            nearest = std::min (nearest, std::fabs (x - c.cutoff));
        EXPECT_LT (nearest, c.cutoff * 1.0e-4f + 0.01f);
        // Strictly rising: the point placed on the cutoff must not pass or double its neighbour.
        for (std::size_t i = 1; i < f.size(); ++i)
            ASSERT_GT (f[i], f[i - 1]);
        for (float y : m)
            ASSERT_TRUE (y >= 0.0f && y <= 1.0f);
    }
}

// Settings the editor could send that the grid or the comb curve cannot use as they are: every
// output stays finite, and nothing is read or written outside the arrays (the scratch holds 8 Qs).
TEST (FilterUtils, FilterCurveOfDegenerateRequestsStaysFinite)
{
    struct Case
    {
        const char* name;
        Mode mode;
        int stages, points;
        bool linear;
        float cutoff, lo, hi, minDb, maxDb;
    };
    // Several rows take away what a plain calculation would divide by or take a logarithm of: a
    // single point leaves no step, equal bounds leave no width, bounds at or below 0 have no
    // logarithm, and a cutoff of 0 gives a comb no finite period.
    const Case cases[] = {
        { "onePoint", FilterUtils::lowpass, 2, 1, false, 1000, 20, 20000, -60, 12 },
        { "onePointLinear", FilterUtils::bell, 2, 1, true, 1000, 20, 20000, -60, 12 },
        { "equalBounds", FilterUtils::lowpass, 2, 64, false, 1000, 500, 500, -60, 12 },
        { "equalBoundsLinear", FilterUtils::highpass, 2, 64, true, 1000, 500, 500, -60, 12 },
        { "zeroLowBoundOnALogAxis", FilterUtils::peak, 3, 64, false, 1000, 0, 20000, -60, 12 },
        { "negativeBoundsOnALogAxis", FilterUtils::notch, 3, 64, false, -5, -100, -1, -60, 12 },
        { "zeroCutoffOnALogAxis", FilterUtils::bandpass, 1, 64, false, 0, 20, 20000, -60, 12 },
        { "combWithoutSections", FilterUtils::comb1, 0, 64, true, 1000, 20, 20000, -60, 12 },
        { "feedbackCombWithoutSections", FilterUtils::comb2, -3, 64, true, 1000, 20, 20000, -60, 12 },
        { "combAtZeroCutoff", FilterUtils::comb2, 2, 64, true, 0, 20, 20000, -60, 12 },
        { "moreSectionsThanTheScratch", FilterUtils::lowpass, 40, 64, false, 1000, 20, 20000, -60, 12 },
        { "moreCombSectionsThanTheScratch", FilterUtils::comb1, 1000, 64, true, 1000, 20, 20000, -60, 12 },
        { "formantBelowItsRange", FilterUtils::formant, 4, 64, false, 1, 20, 20000, -60, 12 },
        { "equalDecibelBounds", FilterUtils::bell, 1, 64, false, 1000, 20, 20000, 0, 0 },
        { "cutoffNotANumber", FilterUtils::lowpass, 2, 64, false, kNaN, 20, 20000, -60, 12 },
    };
    for (auto const& c : cases)
    {
        // Raw curves are not held to 0..1, so for them just finiteness is checked.
        for (bool raw : { false, true })
        {
            SCOPED_TRACE (c.name);
            std::vector<float> f (static_cast<std::size_t> (c.points)), m (f.size());
            std::array<float, FilterUtils::maxStages> qs {};
            FilterUtils::getFilterCurve (m.data(), f.data(), qs.data(), c.cutoff, 2.0f, 6.0f, c.mode, c.stages,
                                         c.points, c.linear, raw, c.lo, c.hi, c.minDb, c.maxDb, fs);
            for (std::size_t i = 0; i < f.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (f[i])) << i;
                ASSERT_TRUE (std::isfinite (m[i])) << i;
                ASSERT_TRUE (raw || (m[i] >= 0.0f && m[i] <= 1.0f)) << i;
            }
        }
    }
}

TEST (FilterUtils, SingleGridPointIsTheCutoffAndEqualBoundsGiveTheBound)
{
    float f = 0.0f, m = 0.0f;
    std::array<float, 8> qs {};
    FilterUtils::getFilterCurve (&m, &f, qs.data(), 1000.0f, 0.7f, 0.0f, FilterUtils::lowpass, 1, 1, false, true, 20.0f,
                                 20000.0f, -60.0f, 12.0f, fs);
    EXPECT_NEAR (f, 1000.0f, 0.5f);

    // fs4 holds frequencies, while fs, the last argument, is still the sample rate. With both
    // bounds at 500 the points coincide there, and the cutoff of 1000 outside the bounds must not
    // pull one away.
    std::vector<float> fs4 (4), ms4 (4);
    FilterUtils::getFilterCurve (ms4.data(), fs4.data(), qs.data(), 1000.0f, 0.7f, 0.0f, FilterUtils::lowpass, 1, 4,
                                 true, true, 500.0f, 500.0f, -60.0f, 12.0f, fs);
    for (float x : fs4)
        EXPECT_EQ (x, 500.0f);
}

TEST (CorvaFilter, CombAtItsMinimumAmountPassesTheInput)
{
    for (Mode mode : { FilterUtils::comb1, FilterUtils::comb2 })
    {
        CorvaFilter filter (fs, 256);
        filter.setMode (mode);
        filter.setStages (8);
        // Amount 0.1 gives coefficient 0 in both comb modes, so eight sections change nothing and
        // the output equals the input exactly. A gain or delay left in the path would show.
        FilterInputs in (256, 2000.0f, 0.1f);
        Noise noise;
        std::vector<float> out (256);
        for (int b = 0; b < 8; ++b)
        {
            noise.fill (in.channels[0], 256);
            filter.process (in.pointers.data(), out.data(), 256, 6);
            for (std::size_t i = 0; i < 256; ++i)
                ASSERT_EQ (out[i], in.channels[0][i]);
        }
    }
}

TEST (CorvaFilter, CutoffOffsetAndRemap)
{
    struct Case
    {
        const char* name;
        int channel;
        float cutoff, offset, remap, expected;
    };
    // An offset of 100 is one octave, down on channel 0 and up on channel 1, so the same offset
    // spreads the two apart. With remap on, 20..20000 goes to notes 16..135, where note n lies at
    // 440 x 2^((n - 69) / 12) Hz: 20.60 for 16 and 19912 for 135.
    const Case cases[] = {
        { "plainCutoff", 0, 1000.0f, 0.0f, 0.0f, 1000.0f },
        { "offset100HalvesOnChannel0", 0, 1000.0f, 100.0f, 0.0f, 500.0f },
        { "offset100DoublesOnChannel1", 1, 1000.0f, 100.0f, 0.0f, 2000.0f },
        { "negativeOffsetDoublesOnChannel0", 0, 1000.0f, -100.0f, 0.0f, 2000.0f },
        { "limitedTo20Hz", 0, 5.0f, 0.0f, 0.0f, 20.0f },
        { "limitedToNyquist", 0, 30000.0f, 0.0f, 0.0f, 24000.0f },
        { "notANumberIs20Hz", 0, kNaN, 0.0f, 0.0f, 20.0f },
        { "remapLowEndIsNote16", 0, 20.0f, 0.0f, 1.0f, 20.6017f },
        { "remapBelowItsRangeIsNote16", 0, -300.0f, 0.0f, 1.0f, 20.6017f },
        { "remapHighEndIsNote135", 0, 20000.0f, 0.0f, 1.0f, 19912.0f },
        { "remapSwitchNaNCountsAsOn", 0, 20.0f, 0.0f, kNaN, 20.6017f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvaFilter filter (fs, 64);
        filter.setChannel (c.channel);
        FilterInputs in (64, c.cutoff, 0.7f, c.offset, 0.0f, c.remap);
        std::vector<float> out (64);
        // A single block on a new filter: the smoothed cutoff has to be within 0.02 % of its
        // target after 64 samples, so a slow glide from some other start value would fail.
        filter.process (in.pointers.data(), out.data(), 64, 6);
        EXPECT_NEAR (filter.getSmoothedCutoff(), c.expected, c.expected * 2.0e-4f);
    }
}

// Control values no script should send, in every mode and with the most sections: the output
// stays finite, and the filter recovers when the controls return to normal.
TEST (CorvaFilter, EveryModeStaysFiniteForAnyControlValue)
{
    struct Controls
    {
        const char* name;
        float cutoff, q, offset, gain, remap;
    };
    const Controls bad[] = {
        { "zeroQ", 1000, 0, 0, 6, 0 },
        { "negativeQ", 1000, -2, 0, 6, 0 },
        { "combAmountAbove14", 1000, 14.47f, 0, 6, 0 },
        { "hugeQ", 1000, 1e30f, 0, 6, 0 },
        { "notANumber", kNaN, kNaN, kNaN, kNaN, kNaN },
        { "infinite", kInf, kInf, -kInf, kInf, 0 },
        { "negativeInfinite", -kInf, -kInf, kInf, -kInf, 1 },
        { "hugeGain", 1000, 1, 0, 1e9f, 0 },
    };
    constexpr int n = 256;
    for (int mode = 0; mode < 12; ++mode)
    {
        for (auto const& c : bad)
        {
            SCOPED_TRACE (std::to_string (mode) + " " + c.name);
            CorvaFilter filter (fs, n);
            filter.setMode (static_cast<Mode> (mode));
            filter.setStages (8);
            FilterInputs in (n, c.cutoff, c.q, c.offset, c.gain, c.remap);
            Noise noise;
            std::vector<float> out (n);
            for (int b = 0; b < 20; ++b)
            {
                noise.fill (in.channels[0], n);
                filter.process (in.pointers.data(), out.data(), n, 6);
                for (float y : out)
                    ASSERT_TRUE (std::isfinite (y));
            }
            // The same filter goes on with the state the bad controls left; just the inputs are
            // new. The energy check fails a filter that stays finite by going silent.
            FilterInputs normal (n, 1000.0f, 2.0f, 0.0f, 3.0f, 0.0f);
            double energy = 0.0;
            for (int b = 0; b < 40; ++b)
            {
                noise.fill (normal.channels[0], n);
                filter.process (normal.pointers.data(), out.data(), n, 6);
                for (float y : out)
                {
                    ASSERT_TRUE (std::isfinite (y));
                    energy += y * y;
                }
            }
            EXPECT_GT (energy, 0.0);
        }
    }
}

TEST (CorvaFilter, NonFiniteAudioDoesNotStayInTheFilter)
{
    for (int mode = 0; mode < 12; ++mode)
    {
        SCOPED_TRACE (mode);
        CorvaFilter filter (fs, 64);
        filter.setMode (static_cast<Mode> (mode));
        filter.setStages (4);
        FilterInputs in (64, 1000.0f, 4.0f, 0.0f, 12.0f);
        std::vector<float> out (64);
        // Two non-finite samples and one near the top of the float range, about 3.4e38, where a
        // gain or sum can overflow to infinity inside the filter. A recursive filter feeds its
        // past values back, so a NaN kept in the state would stay for good. The output of this
        // block is not checked.
        in.channels[0][3] = kNaN;
        in.channels[0][7] = kInf;
        in.channels[0][9] = 3.0e38f;
        filter.process (in.pointers.data(), out.data(), 64, 6);
        // The input is finite from here on, so a non-finite output can come just from what the
        // filter kept.
        std::fill (in.channels[0].begin(), in.channels[0].end(), 0.25f);
        for (int b = 0; b < 4; ++b)
        {
            filter.process (in.pointers.data(), out.data(), 64, 6);
            for (float y : out)
                ASSERT_TRUE (std::isfinite (y));
        }
    }
}

TEST (CorvaFilter, AWrongInputCountGivesSilenceAndMoreStagesThanItHoldsAreLimited)
{
    CorvaFilter filter (fs, 64);
    FilterInputs in (64);
    std::fill (in.channels[0].begin(), in.channels[0].end(), 0.5f);
    std::vector<float> out (64, 1.0f);
    // Announces five inputs although six pointers are there, so the count alone is wrong. The
    // output was filled with 1, so the silence has to be written.
    filter.process (in.pointers.data(), out.data(), 64, 5);
    for (float y : out)
        EXPECT_EQ (y, 0.0f);

    // Stage counts above 8 act as 8.
    CorvaFilter eight (fs, 64), many (fs, 64);
    eight.setStages (8);
    many.setStages (1000);
    std::vector<float> a (64), b (64);
    Noise noise;
    noise.fill (in.channels[0], 64);
    // Both filters start fresh and get the same block, so equal outputs mean that 1000 stages were
    // cut to the same eight sections.
    eight.process (in.pointers.data(), a.data(), 64, 6);
    many.process (in.pointers.data(), b.data(), 64, 6);
    EXPECT_EQ (a, b);
}
