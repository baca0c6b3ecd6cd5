/*
 * Tests the phasor, sample rate and band-limited oscillator nodes, built directly with a chosen
 * sample rate and rendered through NodeRig. The frequency is an input signal, so a test passes a
 * channel filled with one value, and the length of that channel sets the length of the block.
 * Phasor output is compared sample by sample; the oscillators are checked for shape, range and
 * recovery after extreme frequencies. The last test measures aliasing, with tonePower supplying
 * the harmonic power that aliasRatioDb subtracts from the total.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "graph/nodes/PhasorNode.h"
#include "graph/nodes/PolyBlepOscillatorNode.h"
#include "graph/nodes/SampleRateNode.h"
#include "NodeTestRig.h"

namespace
{
using vorn::test::Channel;
using vorn::test::NodeRig;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct RampCase
{
    float frequency;
    double sampleRate;
    // Its length is also the number of samples rendered.
    Channel expected;
};

TEST (PhasorNode, RampsOnceACycleFromZeroForEitherSign)
{
    // Low sample rates keep the steps to quarters, which float holds exactly, so the ramps can be
    // compared with ==. At -1 Hz and 4 samples a second the phase goes 0, then -0.25 wrapped to
    // 0.75; at 5 Hz a step of 1.25 wraps to 0.25.
    RampCase const cases[] {
        { 1.0f, 4.0, { 0, 0.25f, 0.5f, 0.75f, 0, 0.25f } },
        { -1.0f, 4.0, { 0, 0.75f, 0.5f, 0.25f, 0, 0.75f } },
        { 2.0f, 8.0, { 0, 0.25f, 0.5f, 0.75f, 0, 0.25f } },
        { 0.0f, 4.0, { 0, 0, 0, 0 } },
        // more than a cycle per sample still stays in [0, 1)
        { 5.0f, 4.0, { 0, 0.25f, 0.5f, 0.75f, 0 } },
    };

    for (auto const& c : cases)
    {
        elem::PhasorNode<float, false> node (1, c.sampleRate, 64);
        auto const out = NodeRig::render (node, { Channel (c.expected.size(), c.frequency) });
        EXPECT_EQ (out, c.expected) << c.frequency << " Hz at " << c.sampleRate;
    }
}

TEST (PhasorNode, CarriesItsPhaseAcrossBlocks)
{
    elem::PhasorNode<float, false> node (1, 4.0, 64);
    NodeRig::render (node, { Channel (3, 1.0f) });
    // The first block reads 0, 0.25 and 0.5 and leaves the phase at 0.75, where this one goes on
    // before wrapping to 0.
    EXPECT_EQ (NodeRig::render (node, { Channel (2, 1.0f) }), (Channel { 0.75f, 0 }));
}

TEST (PhasorNode, SphasorRestartsOnEveryIncreaseOfItsResetInput)
{
    elem::PhasorNode<float, true> node (1, 8.0, 64);
    // The restart depends on a rise over the previous sample, not on a level: 0 to 1 and 0.2 to
    // 0.3 both restart, while holding 1 and falling to 0.2 let the ramp run on.
    Channel const reset { 0, 0, 0, 1, 1, 1, 0.2f, 0.3f, 0.3f };
    Channel const expected { 0, 0.125f, 0.25f, 0, 0.125f, 0.25f, 0.375f, 0, 0.125f };

    EXPECT_EQ (NodeRig::render (node, { Channel (reset.size(), 1.0f), reset }), expected);
}

TEST (SampleRateNode, OutputsItsSampleRate)
{
    elem::SampleRateNode<float> node (1, 44100.0, 64);
    EXPECT_EQ (NodeRig::render (node, {}, 5), Channel (5, 44100.0f));
}

//==============================================================================
using Saw = elem::PolyBlepOscillatorNode<float, elem::detail::BlepMode::Saw>;
using Square = elem::PolyBlepOscillatorNode<float, elem::detail::BlepMode::Square>;
using Triangle = elem::PolyBlepOscillatorNode<float, elem::detail::BlepMode::Triangle>;

TEST (PolyBlepOscillatorNode, SquareStartsAtZeroAndIsExactlyPlusMinusOneAwayFromItsJumps)
{
    Square node (1, 48000.0, 64);
    // 48 samples a cycle: the corrections touch only the samples next to the jumps
    auto const out = NodeRig::render (node, { Channel (96, 1000.0f) });

    EXPECT_EQ (out[0], 0.0f);

    // With 48 samples a cycle the jumps fall at 0, 24, 48 and 72. These indices lie at least two
    // samples away from them in the high halves, the later ones in the low halves.
    for (std::size_t i : { 2u, 10u, 22u, 50u })
        EXPECT_EQ (out[i], 1.0f) << i;

    for (std::size_t i : { 26u, 40u, 46u, 74u })
        EXPECT_EQ (out[i], -1.0f) << i;
}

TEST (PolyBlepOscillatorNode, TriangleRunsBetweenZeroAndTwo)
{
    Triangle node (1, 48000.0, 64);
    auto const out = NodeRig::render (node, { Channel (48000, 440.0f) });
    double sum = 0.0;

    for (auto y : out)
    {
        sum += y;
        ASSERT_GE (y, -0.05f);
        ASSERT_LE (y, 2.05f);
    }

    // One second at 440 Hz is a whole number of cycles, so no partial cycle shifts the mean away
    // from the middle of the range.
    EXPECT_NEAR (sum / static_cast<double> (out.size()), 1.0, 0.02);
}

// The phase stays in [0, 1) whatever the frequency, so the output keeps its range: the saw
// within [-2, 2], the square within [-3, 3] and the triangle within a few units.
TEST (PolyBlepOscillatorNode, StaysBoundedForAnyFrequency)
{
    // Includes steps of exactly one cycle per sample (48000), more than one (52000, 108000) and
    // less than minus one (-72000), besides values that are not finite.
    float const frequencies[] { -1000.0f, -24000.0f, -72000.0f, 48000.0f, 52000.0f, 108000.0f, 1e9f, -1e9f, inf, -inf, nan, 0.0f };

    for (auto f : frequencies)
    {
        Saw saw (1, 48000.0, 64);
        Square square (1, 48000.0, 64);
        Triangle triangle (1, 48000.0, 64);
        // a normal tone after the odd one: the node must not be stuck
        Channel input (4096, f);
        input.insert (input.end(), 512, 1000.0f);

        // Repeating the input also brings the odd frequency back after a normal tone, with the
        // phase carried over from the block before.
        for (int block = 0; block < 4; ++block)
        {
            auto const sawOut = NodeRig::render (saw, { input });
            auto const squareOut = NodeRig::render (square, { input });
            auto const triangleOut = NodeRig::render (triangle, { input });

            for (std::size_t i = 0; i < input.size(); ++i)
            {
                // Written as a <= inside ASSERT_TRUE so that NaN fails as well: a comparison with
                // NaN is false.
                ASSERT_TRUE (std::abs (sawOut[i]) <= 2.0f) << f << " Hz saw at " << i << ": " << sawOut[i];
                ASSERT_TRUE (std::abs (squareOut[i]) <= 3.0f) << f << " Hz square at " << i << ": " << squareOut[i];
                ASSERT_TRUE (std::abs (triangleOut[i]) <= 4.0f) << f << " Hz triangle at " << i << ": " << triangleOut[i];
            }

            // the trailing 1 kHz tone is a full-range saw again
            auto const [lo, hi] = std::minmax_element (sawOut.end() - 96, sawOut.end());
            // The last 96 samples hold two full cycles of 1 kHz, so both extremes of the saw must
            // occur among them.
            EXPECT_LT (*lo, -0.9f) << f;
            EXPECT_GT (*hi, 0.9f) << f;
        }
    }
}

// Power of x at frequency f (Goertzel), as the squared amplitude of that sinusoid.
double tonePower (Channel const& x, double f, double sampleRate)
{
    auto const w = 2.0 * std::numbers::pi * f / sampleRate;
    double re = 0.0, im = 0.0;

    for (std::size_t n = 0; n < x.size(); ++n)
    {
        re += x[n] * std::cos (w * static_cast<double> (n));
        im -= x[n] * std::sin (w * static_cast<double> (n));
    }

    // A sinusoid of amplitude A at f correlates to A * N / 2 over whole cycles; the factor 2 / N
    // turns that back into A. hypot makes the result independent of the phase.
    auto const amplitude = 2.0 * std::hypot (re, im) / static_cast<double> (x.size());
    return amplitude * amplitude;
}

// Alias power over harmonic power in dB: everything that is not a harmonic below Nyquist (nor
// DC) is aliasing. One second at 1 Hz resolution puts every component on its own bin.
double aliasRatioDb (Channel const& x, double f0, double sampleRate)
{
    double total = 0.0, mean = 0.0;

    for (auto v : x)
    {
        total += static_cast<double> (v) * v;
        mean += v;
    }

    mean /= static_cast<double> (x.size());
    // Mean square minus squared mean leaves the power without its DC part.
    total = total / static_cast<double> (x.size()) - mean * mean;

    double harmonics = 0.0;

    // For 3100 Hz at 48 kHz this sums seven harmonics, up to 21700 Hz. The eighth, 24800 Hz, folds
    // down to 23200 Hz, which is no multiple of 3100 and so counts as aliasing.
    for (double f = f0; f < sampleRate / 2.0; f += f0)
        harmonics += tonePower (x, f, sampleRate) / 2.0; // mean square of a sinusoid

    // The less aliasing, the lower the result: a hundredth of the harmonic power gives -20 dB.
    return 10.0 * std::log10 ((total - harmonics) / harmonics);
}

TEST (PolyBlepOscillatorNode, AliasesLessThanANaiveSaw)
{
    constexpr double fs = 48000.0;
    constexpr float f0 = 3100.0f;
    Saw node (1, fs, 64);
    auto const blep = NodeRig::render (node, { Channel (48000, f0) });

    Channel naive (blep.size());
    float phase = 0.0f;

    for (auto& y : naive)
    {
        // The plain ramp from -1 to 1 with no correction at its jump, as the reference to beat.
        y = 2.0f * phase - 1.0f;
        phase += f0 / static_cast<float> (fs);
        phase -= std::floor (phase);
    }

    auto const blepDb = aliasRatioDb (blep, f0, fs);
    auto const naiveDb = aliasRatioDb (naive, f0, fs);
    std::printf ("3.1 kHz saw at 48 kHz, alias to harmonic power: naive %.1f dB, blep %.1f dB, improvement %.1f dB\n",
                 naiveDb, blepDb, naiveDb - blepDb);

    // Both signals go through the same measurement, so the difference compares them directly; 10
    // dB is a tenfold drop in alias power relative to the harmonics.
    EXPECT_GT (naiveDb - blepDb, 10.0);
}
} // namespace
