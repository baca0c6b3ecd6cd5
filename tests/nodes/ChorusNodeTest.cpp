/*
 * Drives the chorus node block by block with noise or silence and checks its outputs, then checks
 * the reverb network's static curves and impulse response without a node around it. Audio goes in
 * on inputs 0 and 1, and applySettings spreads a settings row over the eleven controls behind
 * them, which makes the 13 inputs the node takes. Node and rig keep their state between runs, so a
 * test that needs a clean start uses a new or reset node.
 */
#include "nodes/ChorusNode.h"
#include "nodes/ReverbNetwork.h"

#include "support/AllocationCounter.h"
#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 512;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The eleven control inputs of the chorus, in the units the script sends.
struct ChorusSettings
{
    // The other members have defaults, so a row holding just a name is the default setting. Longer
    // rows are positional: a member added in the middle would shift the values in each of them.
    const char* name;
    float allpassAmount = 0.5f; // 0..1
    float spread = 50.0f;       // percent
    float feedback = 50.0f;
    float length = 50.0f;
    float smoothingMs = 50.0f;
    float modulation = 50.0f;
    float depth = 50.0f;
    float dispersion = 0.0f;    // switch
    float dispersionHz = 1000.0f;
    float resonance = 50.0f;
    float mix = 50.0f;
};

// Inputs 0 and 1 stay free for audio. The rig holds these values until they are set again, so one
// call serves all the runs that follow.
void applySettings (FxNodeRig& rig, ChorusSettings const& s)
{
    rig.set (2, s.allpassAmount);
    rig.set (3, s.spread);
    rig.set (4, s.feedback);
    rig.set (5, s.length);
    rig.set (6, s.smoothingMs);
    rig.set (7, s.modulation);
    rig.set (8, s.depth);
    rig.set (9, s.dispersion);
    rig.set (10, s.dispersionHz);
    rig.set (11, s.resonance);
    rig.set (12, s.mix);
}

struct ChorusFixture : ::testing::Test
{
    ChorusNode node { 1, fs, static_cast<int> (block) };
    FxNodeRig rig { 13, 2, block };
    Noise noise;

    void noiseBlock (float gain = 0.5f)
    {
        noise.fill (rig.in (0), block, gain);
        noise.fill (rig.in (1), block, gain);
    }
};

const ChorusSettings soundSettings[] = {
    { "defaults" },
    { "dispersionOn", 0.5f, 50, 50, 50, 50, 50, 50, 1, 800, 80, 50 },
    { "allAtMaximum", 1, 100, 100, 100, 0, 100, 100, 1, 24000, 100, 100 },
    { "allAtMinimum", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
};
} // namespace

TEST_F (ChorusFixture, MixZeroGivesTheDrySignalExactly)
{
    for (auto s : soundSettings)
    {
        SCOPED_TRACE (s.name);
        s.mix = 0.0f;
        applySettings (rig, s);
        // There is no reset between settings, so the network still holds sound from the last one,
        // and at mix 0 none of it may reach the output. The comparison is exact: even a rounding
        // error in the mix fails.
        for (int b = 0; b < 40; ++b)
        {
            noiseBlock();
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
            {
                ASSERT_EQ (rig.out (0)[i], rig.in (0)[i]);
                ASSERT_EQ (rig.out (1)[i], rig.in (1)[i]);
            }
        }
    }
}

TEST_F (ChorusFixture, FullMixReplacesTheDrySignalWithTheNetwork)
{
    ChorusSettings s { "wet" };
    s.mix = 100.0f;
    applySettings (rig, s);
    double difference = 0.0, energy = 0.0;
    for (int b = 0; b < 100; ++b) // past the 200 ms glide of the mix
    {
        noiseBlock();
        rig.run (node, block);
        // 200 ms is 9600 samples, or 18.75 blocks, so the glide is long over at block 60 (0.64 s).
        // The 40 blocks left are what the mean below divides by.
        if (b >= 60)
            for (std::size_t i = 0; i < block; ++i)
            {
                difference += std::fabs (rig.out (0)[i] - rig.in (0)[i]);
                energy += rig.out (0)[i] * rig.out (0)[i] + rig.out (1)[i] * rig.out (1)[i];
            }
    }
    // Mean absolute difference per left sample, 0 if the input just passed through. A silent
    // output would differ from the noise too, so the energy check rules that out.
    EXPECT_GT (difference / (40.0 * block), 0.05);
    EXPECT_GT (energy, 0.0);
}

TEST_F (ChorusFixture, SilenceInGivesSilenceOutFromAResetState)
{
    for (auto s : soundSettings)
    {
        SCOPED_TRACE (s.name);
        node.reset();
        applySettings (rig, s);
        rig.set (0, 0.0f);
        rig.set (1, 0.0f);
        for (int b = 0; b < 50; ++b)
        {
            // Marked before each run, so that zeros left by the last block cannot pass for output
            // of this one.
            rig.markOutputs();
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
            {
                ASSERT_EQ (rig.out (0)[i], 0.0f);
                ASSERT_EQ (rig.out (1)[i], 0.0f);
            }
        }
    }
}

TEST_F (ChorusFixture, ResetReturnsTheNetworkToSilence)
{
    // Fully wet with 90 % feedback, so that the network holds sound after the 20 blocks (10240
    // samples, about 213 ms, just past the glide of the mix). Otherwise silence after the reset
    // would prove nothing.
    applySettings (rig, { "wet", 0.5f, 50, 90, 80, 50, 50, 50, 1, 800, 50, 100 });
    for (int b = 0; b < 20; ++b)
    {
        noiseBlock();
        rig.run (node, block);
    }
    node.reset();
    rig.set (0, 0.0f);
    rig.set (1, 0.0f);
    rig.run (node, block);
    for (std::size_t i = 0; i < block; ++i)
        ASSERT_EQ (rig.out (0)[i], 0.0f);
}

namespace
{
// The ends of the ranges, and control values no script should send (negative smoothing time,
// feedback far above 100 %, NaN and infinite controls).
const ChorusSettings extremeSettings[] = {
    { "allAtMaximum", 1, 100, 100, 100, 0, 100, 100, 1, 24000, 100, 100 },
    { "maximumWithoutDispersion", 1, 100, 100, 100, 0, 100, 100, 0, 0, 0, 100 },
    { "negativeSmoothingTime", 1, 100, 100, 100, -50, 100, 100, 1, 5000, 100, 100 },
    { "farOutOfRange", 8, -400, 1000, 1e6f, -1, 1e4f, -1e4f, 1, -1e5f, -500, 300 },
    { "notANumber", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 100 },
    { "infinite", kInf, -kInf, kInf, kInf, -kInf, kInf, kInf, kInf, kInf, -kInf, 100 },
};

// Runs noise of amplitude 1 through the node; false at the first sample that is not finite.
bool runNoise (ChorusNode& node, FxNodeRig& rig, Noise& noise, int blocks, float& peak)
{
    // peak is raised but not cleared here, so the caller sets it to 0 before each measurement.
    // Node and noise go on from where the last call left them.
    for (int b = 0; b < blocks; ++b)
    {
        noise.fill (rig.in (0), block);
        noise.fill (rig.in (1), block);
        rig.run (node, block);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < block; ++i)
            {
                const float y = rig.out (c)[i];
                // Has to come before the maximum: std::max (peak, NaN) returns peak, so a NaN
                // would go unnoticed.
                if (! std::isfinite (y))
                    return false;
                peak = std::max (peak, std::fabs (y));
            }
    }
    return true;
}
} // namespace

// A minute of noise through one node, ten seconds at each end of the control ranges in turn
// (dispersion switching on and off between them), stays finite and bounded.
TEST_F (ChorusFixture, AMinuteOfNoiseAtExtremeSettingsStaysFiniteAndBounded)
{
    const ChorusSettings minute[] = {
        { "allAtMaximum", 1, 100, 100, 100, 0, 100, 100, 1, 20000, 100, 100 },
        { "maximumWithoutDispersion", 1, 100, 100, 100, 0, 100, 100, 0, 20000, 100, 100 },
        { "allAtMinimum", 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 100 },
        { "lowDispersion", 1, 0, 100, 0, 0, 100, 100, 1, 20, 100, 100 },
        { "shortAndFast", 0, 100, 100, 0, 0, 100, 0, 1, 20000, 0, 100 },
        { "slowControls", 1, 100, 100, 100, 1000, 100, 100, 1, 2000, 100, 100 },
    };
    const int tenSeconds = static_cast<int> (10.0f * fs / block);
    for (auto const& s : minute)
    {
        SCOPED_TRACE (s.name);
        // No reset here: each row starts on the sound and control state the last one left, so the
        // jumps between extremes are part of the test.
        applySettings (rig, s);
        float peak = 0.0f;
        ASSERT_TRUE (runNoise (node, rig, noise, tenSeconds, peak));
        EXPECT_LT (peak, 64.0f); // a frequency jump of the dispersion stage gives a short burst
    }
}

// Out-of-range controls never leave the node stuck: back at normal settings it sounds again.
TEST (ChorusNode, ComesBackFromExtremeSettings)
{
    FxNodeRig rig (13, 2, block);
    Noise noise;
    for (auto const& s : extremeSettings)
    {
        SCOPED_TRACE (s.name);
        ChorusNode node (2, fs, static_cast<int> (block));
        applySettings (rig, s);
        float peak = 0.0f;
        ASSERT_TRUE (runNoise (node, rig, noise, 100, peak));
        EXPECT_LT (peak, 16.0f);

        applySettings (rig, { "normal" });
        // Cleared so that the lower bound speaks of the 40 blocks (0.43 s) at normal settings and
        // not of the extreme ones before. A node gone mute would leave it at 0.
        peak = 0.0f;
        ASSERT_TRUE (runNoise (node, rig, noise, 40, peak));
        EXPECT_GT (peak, 0.01f);
    }
}

TEST_F (ChorusFixture, ANonFiniteInputSampleDoesNotStayInTheFeedback)
{
    applySettings (rig, { "feedback", 1, 50, 100, 100, 50, 50, 50, 1, 800, 50, 100 });
    for (int b = 0; b < 10; ++b)
    {
        noiseBlock();
        rig.run (node, block);
    }
    noiseBlock();
    // One bad sample in each channel, at different places. At 100 % feedback they could circulate
    // for good once in the delays. The output of this block is not checked; from the next one on,
    // each sample has to be finite.
    rig.in (0)[100] = kNaN;
    rig.in (1)[200] = kInf;
    rig.run (node, block);
    for (int b = 0; b < 20; ++b)
    {
        noiseBlock();
        rig.run (node, block);
        for (std::size_t i = 0; i < block; ++i)
        {
            ASSERT_TRUE (std::isfinite (rig.out (0)[i]));
            ASSERT_TRUE (std::isfinite (rig.out (1)[i]));
        }
    }
}

TEST (ChorusNode, AWrongInputCountGivesSilence)
{
    ChorusNode node (1, fs, static_cast<int> (block));
    // 12 and 14 lie one to either side of the right count. The third output, one more than the
    // stereo pair, has to be silenced as well, and the 0.5 on the inputs would show if it were
    // passed on.
    for (std::size_t inputs : { 0u, 2u, 12u, 14u })
    {
        FxNodeRig rig (inputs, 3, block);
        for (std::size_t c = 0; c < inputs; ++c)
            rig.set (c, 0.5f);
        rig.markOutputs();
        rig.run (node, block);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < block; ++i)
                ASSERT_EQ (rig.out (c)[i], 0.0f) << inputs << " inputs";
    }
}

TEST (ChorusNode, WithOneOutputOnlyTheLeftMixIsWritten)
{
    ChorusNode node (1, fs, static_cast<int> (block));
    // With a single output there is no channel 1 to write to, so the node has to look at the
    // output count before it writes the right mix.
    FxNodeRig rig (13, 1, block);
    applySettings (rig, { "mono" });
    Noise noise;
    for (int b = 0; b < 10; ++b)
    {
        noise.fill (rig.in (0), block);
        noise.fill (rig.in (1), block);
        rig.run (node, block);
    }
    for (std::size_t i = 0; i < block; ++i)
        ASSERT_TRUE (std::isfinite (rig.out (0)[i]));
}

TEST (ChorusNode, PropertiesAreStoredAndChangeNothing)
{
    ChorusNode node (1, fs, static_cast<int> (block));
    EXPECT_EQ (node.setProperty ("anything", elem::js::Value (3.0)), 0);
    EXPECT_EQ (node.getPropertyWithDefault ("anything", elem::js::Value()), elem::js::Value (3.0));
}

TEST (ChorusNode, FactoryNarrowsTheSampleRate)
{
    // In single precision 44100.3 becomes 44100.30078125, and the getter returns that value
    // widened to double, so a comparison with 44100.3 itself would fail.
    auto node = ChorusNode::create (7, 44100.3, 256);
    EXPECT_EQ (node->getId(), 7);
    EXPECT_EQ (node->getSampleRate(), static_cast<double> (static_cast<float> (44100.3)));
    EXPECT_EQ (node->getBlockSize(), 256u);
}

TEST_F (ChorusFixture, ProcessAndResetAllocateNothing)
{
    applySettings (rig, { "dispersionOn", 0.5f, 50, 50, 50, 50, 50, 50, 1, 800, 80, 50 });
    noiseBlock();
    // Counting starts after the node and rig are built and filled, so just the runs and the reset
    // are measured. The last run has length 0 and must not allocate either.
    vorn::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 4; ++b)
        rig.run (node, block);
    node.reset();
    rig.run (node, 0);
    EXPECT_EQ (counter.total(), 0u);
}

// The network on its own: one stereo sample of silence stays silence, and a delayed echo of an
// impulse appears within the longest feedback length.
TEST (ReverbNetwork, AnImpulseComesBackWithinTheLongestDelay)
{
    ReverbNetwork network (fs);
    float tail = 0.0f;
    for (int i = 0; i < static_cast<int> (fs); ++i)
    {
        const std::array<float, 2> in { i == 0 ? 1.0f : 0.0f, 0.0f };
        const auto out = network.process (in, 0.125f, 0.5f, 0.5f, 0.49f, 0.0f, 0.0f, 0.45f, 0.5f, 0.5f, false, 1000.0f, 1.0f);
        ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1]));
        // Leaves out the first eleven samples, so that sound passing straight through does not
        // count as tail.
        if (i > 10)
            tail = std::max (tail, std::fabs (out[0]) + std::fabs (out[1]));
    }
    EXPECT_GT (tail, 0.0f);
}

TEST (ReverbNetwork, DelayRatiosRunFromHalvingToTheirSpreadValues)
{
    // The ratios are linear in the spread: the middle row is the mean of the outer two, for
    // example (0.5 + 2/13) / 2 = 0.3269. At spread 0 they halve step by step, the last one
    // repeated, and add up to 1.
    struct Case { float spread; std::array<float, 4> ratios; };
    for (auto const& c : { Case { 0.0f, { 0.5f, 0.25f, 0.125f, 0.125f } },
                           Case { 0.5f, { 0.32692307f, 0.21590909f, 0.20535715f, 0.2625f } },
                           Case { 1.0f, { 2.0f / 13.0f, 2.0f / 11.0f, 2.0f / 7.0f, 2.0f / 5.0f } } })
    {
        const auto ratios = ReverbNetwork::delayRatios (c.spread);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (ratios[k], c.ratios[k], 1e-6f) << "spread " << c.spread << ", ratio " << k;
    }
}

TEST (ReverbNetwork, ModulationCurveThroughItsFiveSegments)
{
    struct Case { float m; float v0, v1, v2, v3; };
    // From 0.1 to 0.5, u runs from 0 to 1. At m 0.3, v0 is 1 - 0.5 x sqrt (0.5) = 0.6464, v2 is
    // linear in u, and v3 follows its square: 0.1 + 0.15 x 0.25 = 0.1375. Above 0.8, y is sqrt ((m
    // - 0.8) / 0.2), so at 0.85 v2 is 1 + 7 x 0.5 = 4.5. The rows at 0.625 and 0.775 are midpoints
    // of straight lines.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.05f, 0.5f, 0.5f, 0.005f, 0.05f },
        { 0.1f, 1.0f, 1.0f, 0.01f, 0.1f },
        { 0.3f, 0.64644661f, 0.64644661f, 0.08f, 0.1375f }, // u = 0.5
        { 0.5f, 0.5f, 0.5f, 0.15f, 0.25f },
        { 0.625f, 0.4f, 0.45f, 0.2f, 0.375f },
        { 0.75f, 0.3f, 0.4f, 0.25f, 0.5f },
        { 0.775f, 0.2f, 0.25f, 0.625f, 1.75f },
        { 0.8f, 0.1f, 0.1f, 1.0f, 3.0f },
        { 0.85f, 0.0575f, 0.075f, 4.5f, 5.5f }, // y = 0.5
        { 1.0f, 0.015f, 0.05f, 8.0f, 8.0f },
    };
    // The square roots rise steeply from 0.1f, which lies 1.5e-9 above 0.1: a wider tolerance there.
    for (auto const& c : cases)
    {
        const auto v = ReverbNetwork::modulationCurve (c.m);
        EXPECT_NEAR (v.v0, c.v0, 1e-4f) << "m " << c.m;
        EXPECT_NEAR (v.v1, c.v1, 1e-4f) << "m " << c.m;
        EXPECT_NEAR (v.v2, c.v2, 1e-5f) << "m " << c.m;
        EXPECT_NEAR (v.v3, c.v3, 1e-5f) << "m " << c.m;
    }

    // Continuous across the segment boundaries.
    for (float boundary : { 0.1f, 0.5f, 0.75f, 0.8f })
    {
        // The largest float below the boundary, so that the two calls come from either side of the
        // joint.
        const auto below = ReverbNetwork::modulationCurve (std::nextafter (boundary, 0.0f));
        const auto at = ReverbNetwork::modulationCurve (boundary);
        EXPECT_NEAR (below.v0, at.v0, 1e-4f) << boundary;
        EXPECT_NEAR (below.v1, at.v1, 1e-4f) << boundary;
        EXPECT_NEAR (below.v2, at.v2, 1e-5f) << boundary;
        EXPECT_NEAR (below.v3, at.v3, 2e-5f) << boundary;
    }
}

TEST (ReverbNetwork, AllPassGainsRampSectionBySectionWithTheAmount)
{
    // Section k has gain × clamp(7 × amount − k, 0, 1); the eighth is reached only past amount 1.
    struct Case { float amount; std::array<float, 8> gains; };
    // Listed as factors of the gain passed in, hence the 0.5 in the check. At amount 0.5, 7 x 0.5
    // = 3.5: three sections are fully on and the fourth is half on.
    const Case cases[] = {
        { 0.0f, { 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 0.5f / 7.0f, { 0.5f, 0, 0, 0, 0, 0, 0, 0 } },
        { 3.0f / 7.0f, { 1, 1, 1, 0, 0, 0, 0, 0 } },
        { 0.5f, { 1, 1, 1, 0.5f, 0, 0, 0, 0 } },
        { 1.0f, { 1, 1, 1, 1, 1, 1, 1, 0 } },
    };
    for (auto const& c : cases)
    {
        const auto gains = ReverbNetwork::allpassGains (c.amount, 0.5f);
        for (std::size_t k = 0; k < 8; ++k)
            EXPECT_NEAR (gains[k], 0.5f * c.gains[k], 1e-6f) << "amount " << c.amount << ", section " << k;
    }

    for (int step = 0; step <= 100; ++step)
    {
        const float amount = static_cast<float> (step) / 100.0f;
        const auto gains = ReverbNetwork::allpassGains (amount, 1.0f);
        for (std::size_t k = 0; k < 8; ++k)
            ASSERT_NEAR (gains[k], std::clamp (7.0f * amount - static_cast<float> (k), 0.0f, 1.0f), 1e-5f)
                << "amount " << amount << ", section " << k;
    }
}

// A block of huge but finite samples under maximum feedback: one second after the input is clean
// again, the output is back at its normal level (its RMS within 1 dB of that before the block).
TEST_F (ChorusFixture, HugeFiniteInputClearsFromTheFeedbackWithinASecond)
{
    const int blocksPerSecond = static_cast<int> (fs) / static_cast<int> (block);
    // Feeds new noise and returns the RMS over both channels; some calls drop the result and just
    // let time pass. The squares are taken in double, since a float square overflows above about
    // 1.8e19.
    auto rmsOver = [&] (ChorusNode& node, int blocks) {
        double energy = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            noiseBlock();
            rig.run (node, block);
            for (std::size_t i = 0; i < block; ++i)
                energy += static_cast<double> (rig.out (0)[i]) * rig.out (0)[i] + static_cast<double> (rig.out (1)[i]) * rig.out (1)[i];
        }
        return std::sqrt (energy / (2.0 * blocks * block));
    };

    for (const float huge : { 1.0e30f, -1.0e30f, 3.0e38f, 1.0e5f })
    {
        for (const float dispersion : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (huge) + (dispersion > 0.0f ? " with dispersion" : ""));
            ChorusNode fresh { 1, fs, static_cast<int> (block) };
            applySettings (rig, { "maximum feedback", 1, 50, 100, 100, 50, 50, 50, dispersion, 800, 50, 100 });

            rmsOver (fresh, blocksPerSecond); // the network fills up
            const double normal = rmsOver (fresh, blocksPerSecond / 4);
            // This block is run by hand, as rmsOver would fill the inputs with noise again. The
            // rmsOver call after it is the second allowed for recovery.
            std::fill_n (rig.in (0).begin(), block, huge);
            std::fill_n (rig.in (1).begin(), block, huge);
            rig.run (fresh, block);
            rmsOver (fresh, blocksPerSecond);
            // 1.122 is 10^(1/20), or 1 dB. A NaN level fails too, since comparisons with it are
            // false.
            EXPECT_LE (rmsOver (fresh, blocksPerSecond / 4), 1.122 * normal);
        }
    }
}
